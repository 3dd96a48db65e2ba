/*
 * Gives the crawl's tests a display check, a window that GL can draw on, and frames whose pixels
 * can be read one by one. Frames hold rows from the top down with red, green and blue in the low
 * three bytes; ReadPng builds that layout from a file and At takes it apart. ReadPng collects the
 * compressed chunks, inflates them with zlib found at run time and undoes the row filters,
 * answering an empty frame for input it does not support.
 */
#include "support.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

// The host tests' helpers (temporary folders, running the built command) serve here too.
#include "host/support.cpp"

namespace starrow::testing {

namespace g = ombrisk::gdi;

namespace {
// The software rasterizer syncs its worker threads on every frame, which dominates the small frames
// drawn here by the thousand; one thread draws them several times faster, and the same.
const bool kOneRasterThread = ::setenv("LP_NUM_THREADS", "0", 0) == 0;
}  // namespace

bool Display() {
    (void)kOneRasterThread;
    // Without a display the application object is not created, and the caller is expected to skip.
    if (!g::DisplayAvailable()) return false;
    g::EnsureApplication();
    return true;
}

std::unique_ptr<g::Window> CrawlWindow(int width, int height, bool shown) {
    g::WindowDesign design;
    design.caption = u"crawl test";
    design.clientWidth = width;
    design.clientHeight = height;
    design.borderless = true;
    // Without this the window has no pixel format for GL and starting a crawl on it fails.
    design.openGL = true;
    auto w = g::Window::Create(design);
    if (shown) w->Show();
    g::DoEvents();
    return w;
}

Pixel At(const g::Frame& f, int x, int y) {
    // An index past the end throws, but an x beyond the width silently reads from a following row.
    const std::uint32_t v = f.pixels.at(static_cast<std::size_t>(y) * f.width + x);
    return Pixel{static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
}

namespace {

std::uint32_t Big32(const unsigned char* p) {
    // Widened before shifting, since a plain byte would become a signed int and could run into its
    // sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int Paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    // On a tie the left value wins over the corner, as PNG requires: a=8, b=11, c=10 gives
    // distances 1, 2, 1 and the answer 8.
    return (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
}

// zlib comes with the toolkit's libraries; the tests take its one-shot inflate at run time rather
// than adding a link dependency for reading their own screenshots.
using Uncompress = int (*)(unsigned char*, unsigned long*, const unsigned char*, unsigned long);
Uncompress ZlibUncompress() {
    // Loaded once and never closed, so the function pointer stays valid.
    static void* lib = ::dlopen("libz.so.1", RTLD_NOW);
    return lib ? reinterpret_cast<Uncompress>(::dlsym(lib, "uncompress")) : nullptr;
}

}  // namespace

g::Frame ReadPng(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (bytes.size() < 8 || std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) != 0) return {};
    std::uint32_t width = 0, height = 0;
    int channels = 0;
    std::string idat;
    // A chunk is a length, a type, the data and a checksum: 12 bytes besides the data.
    for (std::size_t pos = 8; pos + 12 <= bytes.size();) {
        const std::uint32_t len = Big32(p + pos);
        const std::string type = bytes.substr(pos + 4, 4);
        if (pos + 12 + len > bytes.size()) return {};
        const unsigned char* data = p + pos + 8;
        if (type == "IHDR") {
            width = Big32(data);
            height = Big32(data + 4);
            if (data[8] != 8 || data[12] != 0) return {};  // 8-bit, not interlaced
            channels = data[9] == 2 ? 3 : data[9] == 6 ? 4 : 0;
        } else if (type == "IDAT") {
            // The compressed stream may be split across chunks at arbitrary places, so it is
            // joined before inflating.
            idat.append(reinterpret_cast<const char*>(data), len);
        }
        pos += 12 + len;
    }
    const Uncompress uncompress = ZlibUncompress();
    if (!channels || !width || !height || !uncompress) return {};
    const std::size_t stride = std::size_t(width) * channels;
    // A row is preceded by one byte naming its filter.
    std::vector<unsigned char> raw((stride + 1) * height);
    unsigned long rawSize = raw.size();
    if (uncompress(raw.data(), &rawSize, reinterpret_cast<const unsigned char*>(idat.data()), idat.size()) != 0 ||
        rawSize != raw.size())
        return {};
    std::vector<unsigned char> rows(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char filter = raw[y * (stride + 1)];
        const unsigned char* src = &raw[y * (stride + 1) + 1];
        unsigned char* row = &rows[y * stride];
        const unsigned char* up = y ? &rows[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Left, above and above-left neighbours, one whole pixel apart; outside the image they
            // count as 0. They come from rebuilt bytes, so the order of the loops matters.
            const int a = i >= std::size_t(channels) ? row[i - channels] : 0, b = up ? up[i] : 0,
                      c = (up && i >= std::size_t(channels)) ? up[i - channels] : 0;
            int v = src[i];
            switch (filter) {
                case 1: v += a; break;
                case 2: v += b; break;
                case 3: v += (a + b) / 2; break;
                case 4: v += Paeth(a, b, c); break;
                default: break;
            }
            // Sums wrap at 256: 200 + 100 becomes 44.
            row[i] = static_cast<unsigned char>(v);
        }
    }
    g::Frame f;
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    f.pixels.resize(std::size_t(width) * height);
    for (std::size_t k = 0; k < f.pixels.size(); ++k) {
        const unsigned char* px = &rows[k * channels];
        // Alpha is set to opaque, whatever a four-channel file holds.
        f.pixels[k] = 0xFF000000u | (std::uint32_t(px[0]) << 16) | (std::uint32_t(px[1]) << 8) | px[2];
    }
    return f;
}

}  // namespace starrow::testing
