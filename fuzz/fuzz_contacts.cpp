/*
 * Fuzzes quennix::clsContacts through one static parser that is reused for every input.
 */
#include "FuzzReader.hpp"
#include "clsContacts.hpp"

OMBRISK_FUZZ_READER(quennix::clsContacts, "ctt")
