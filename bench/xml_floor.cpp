// The floor for the XML readers: pugixml parses the file and nothing else. With --write, the floor
// of the MSN exporter: the parsed document printed once into OUT and made durable (fsync).
//   bench_xml_floor FILE [--write OUT]
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include <pugixml.hpp>

int main(int argc, char** argv) {
    const bool write = argc == 4 && std::string(argv[2]) == "--write";
    if (argc != 2 && !write) {
        std::cerr << "usage: " << argv[0] << " FILE [--write OUT]\n";
        return 2;
    }
    pugi::xml_document doc;
    // Fragment mode, so a Trillian log (no common root) parses as well.
    const pugi::xml_parse_result r = doc.load_file(argv[1], pugi::parse_default | pugi::parse_fragment);
    if (!r) {
        std::cerr << argv[1] << ": " << r.description() << " at offset " << r.offset << "\n";
        return 1;
    }
    std::size_t top = 0;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) ++top;
    std::cout << top << " top-level nodes\n";
    if (write) {
        if (!doc.save_file(argv[3], "", pugi::format_raw | pugi::format_no_declaration)) {
            std::cerr << argv[3] << ": cannot write\n";
            return 1;
        }
        const int fd = ::open(argv[3], O_RDONLY);
        if (fd < 0 || ::fsync(fd) != 0) {
            std::cerr << argv[3] << ": cannot sync\n";
            return 1;
        }
        ::close(fd);
    }
    return 0;
}
