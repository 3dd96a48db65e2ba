// The floor for the Gaim reader: the HTML parser it uses builds the tree of the whole file and
// nothing else is done with it.
//   bench_gumbo_floor FILE
#include <gumbo.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": cannot read\n";
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // as the reader parses
    GumboOutput* tree = gumbo_parse_with_options(&options, bytes.data(), bytes.size());
    if (!tree) {
        std::cerr << argv[1] << ": not parsed\n";
        return 1;
    }
    std::cout << tree->root->v.element.children.length << " children of the root\n";
    gumbo_destroy_output(&options, tree);
    return 0;
}
