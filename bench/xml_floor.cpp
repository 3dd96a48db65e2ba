// The floor for the XML readers: pugixml parses the file and nothing else.
//   bench_xml_floor FILE
#include <pugixml.hpp>

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " FILE\n";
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
    return 0;
}
