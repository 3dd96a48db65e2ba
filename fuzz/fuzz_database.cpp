/*
 * Fuzzes cellaby::clsInput; "mdb" matters only if the parser opens its file itself.
 */
#include "FuzzReader.hpp"
#include "clsInput.hpp"

OMBRISK_FUZZ_READER(cellaby::clsInput, "mdb")
