// The least any reader of a text log must do: read the file, decode it to UTF-16, split it at CR LF.
//   bench_floor_text FILE
#include <chrono>
#include <iostream>
#include <string_view>
#include <vector>

#include "platform/files.hpp"
#include "platform/text.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    try {
        const ombrisk::Text doc = ombrisk::text::DecodeAuto(ombrisk::files::ReadAll(argv[1]));
        std::vector<std::u16string_view> lines;
        const std::u16string_view all(doc);
        std::size_t start = 0;
        for (;;) {
            const std::size_t at = all.find(u"\r\n", start);
            if (at == std::u16string_view::npos) {
                lines.push_back(all.substr(start));
                break;
            }
            lines.push_back(all.substr(start, at - start));
            start = at + 2;
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout << "lines " << lines.size() << " seconds " << s << "\n";
    } catch (const ombrisk::Error& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
