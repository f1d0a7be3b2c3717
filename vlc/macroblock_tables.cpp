/*
 * Fills four lookup tables for macroblock-level codes at run time, from the code lists in
 * macroblock_codes. A builder first marks its whole table as holding no code, then parses the
 * listed bit strings and writes their entries over that. The tables are plain globals that start
 * as zeros, so a builder has to run before its table is read.
 */
#include "vlc/macroblock_tables.h"

#include <iterator>

VlcEntry mbAddressIncrementTable[2048];
MacroblockTypeEntry pMacroblockTypeTable[64];
MacroblockTypeEntry bMacroblockTypeTable[64];
VlcEntry motionCodeTable[2048];

using namespace macroblock_codes;

void buildMbAddressIncrementTable() {
  for (VlcEntry& entry : mbAddressIncrementTable) entry = VlcEntry{-1, 0};
  for (const ValueCode& code : addressIncrementCodes) {
    const CodeBits bits = parseCode(code.bits);
    fillCode(mbAddressIncrementTable, 11, bits, VlcEntry{code.value, bits.length});
  }
}

static void buildTypeTable(MacroblockTypeEntry (&table)[64], const TypeCode* codes, int count) {
  // Length 0 marks an index that no code claims; a zeroed entry would look like a type with no
  // flags set.
  for (MacroblockTypeEntry& entry : table) entry = MacroblockTypeEntry{-1, -1, -1, -1, -1, 0};
  for (int i = 0; i < count; ++i) {
    const CodeBits bits = parseCode(codes[i].bits);
    MacroblockTypeEntry entry = codes[i].flags;
    entry.length = bits.length;
    fillCode(table, 6, bits, entry);
  }
}

void buildPMacroblockTypeTable() {
  buildTypeTable(pMacroblockTypeTable, pTypeCodes, int(std::size(pTypeCodes)));
}

void buildBMacroblockTypeTable() {
  buildTypeTable(bMacroblockTypeTable, bTypeCodes, int(std::size(bTypeCodes)));
}

void buildMotionCodeTable() {
  for (VlcEntry& entry : motionCodeTable) entry = VlcEntry{-1, 0};
  // Zero motion has no sign bit, so it stays out of the loop below.
  fillCode(motionCodeTable, 11, parseCode("1"), VlcEntry{0, 1});
  for (const ValueCode& code : motionMagnitudeCodes) {
    const CodeBits bits = parseCode(code.bits);
    const CodeBits positive{bits.bits << 1, bits.length + 1};
    const CodeBits negative{(bits.bits << 1) | 1, bits.length + 1};
    fillCode(motionCodeTable, 11, positive, VlcEntry{code.value, positive.length});
    fillCode(motionCodeTable, 11, negative, VlcEntry{-code.value, negative.length});
  }
}
