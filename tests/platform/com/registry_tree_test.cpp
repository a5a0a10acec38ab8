// tests/platform/com/registry_tree_test.cpp: the registry's text form as a pair of pure
// functions. Saving a tree and loading the text gives the same tree, byte for byte, for
// every byte value in key names, value names and values and for each piece of the grammar
// a name could be mistaken for; a tree loaded from any text is saved and loaded back
// unchanged; and text written by earlier versions reads as it always did.
#include "platform/com/registry_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using ondrel::com::CreateRegistryKey;
using ondrel::com::FindRegistryKey;
using ondrel::com::ParseRegistry;
using ondrel::com::RegistryKey;
using ondrel::com::RegistryPath;
using ondrel::com::SameRegistryTree;
using ondrel::com::SerializeRegistry;

// Saves top, loads the text and checks that the tree came back exactly, and that saving
// it again writes the same text.
void ExpectRoundTrip(const RegistryKey& top) {
  const std::string text = SerializeRegistry(top);
  const RegistryKey loaded = ParseRegistry(text);
  EXPECT_TRUE(SameRegistryTree(loaded, top)) << "saved as:\n" << text;
  EXPECT_EQ(SerializeRegistry(loaded), text);
}

// The names of a byte: alone, and at the start, in the middle and at the end of a name.
std::vector<std::string> NamesHolding(char byte) {
  const std::string one(1, byte);
  return {one, one + "tail", "mid" + one + "dle", "head" + one};
}

TEST(RegistryText, EveryByteSurvivesInKeyNamesValueNamesAndValues) {
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    const char byte = static_cast<char>(code);
    RegistryKey top;
    for (const std::string& name : NamesHolding(byte)) {
      // A key below a root, a key below that, and a root of that name.
      RegistryKey& key = CreateRegistryKey(top, {"HKEY_CLASSES_ROOT", name}, nullptr);
      CreateRegistryKey(key, {name}, nullptr);
      key.values[name] = name;
      key.values[""] = name;
      CreateRegistryKey(top, {name}, nullptr).values["v"] = name;
      CreateRegistryKey(top, {name + "r", "sub"}, nullptr);
    }
    ExpectRoundTrip(top);
  }
}

TEST(RegistryText, NamesThatLookLikeTheGrammarStayNames) {
  struct Case {
    const char* name;
    RegistryPath path;  // below the top; the key gets the value name "n"
  };
  const Case kCases[] = {
      {"deletion mark at the start", {"-HKEY_CLASSES_ROOT"}},
      {"deletion mark and a control byte", {"-\x01"}},
      {"deletion mark below the root", {"HKEY_CLASSES_ROOT", "-x"}},
      {"section brackets", {"HKEY_CLASSES_ROOT", "[a]", "]", "["}},
      {"line break then a section", {"HKEY_CLASSES_ROOT", "a\n[HKEY_CLASSES_ROOT\\evil]"}},
      {"carriage return at the end", {"HKEY_CLASSES_ROOT", "a\r"}},
      {"backslash inside a name", {"HKEY_CLASSES_ROOT", "a\\b", "\\"}},
      {"escape look-alikes", {"HKEY_CLASSES_ROOT", "\\x41", "x41", "%41", "\\\\"}},
      {"quotes and equals", {"HKEY_CLASSES_ROOT", "\"a\"=\"b\"", "@", "="}},
      {"comment mark", {";HKEY_CLASSES_ROOT", "; not a comment"}},
      {"byte order mark", {"\xEF\xBB\xBFroot"}},
      {"blanks", {" ", "\t", " a "}},
      {"the header", {"Windows Registry Editor Version 5.00"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RegistryKey top;
    RegistryKey& key = CreateRegistryKey(top, c.path, nullptr);
    for (const std::string& name : c.path) key.values[name] = name;
    ExpectRoundTrip(top);
  }
}

TEST(RegistryText, ATreeLoadedFromAnyTextIsSavedAndLoadedBackUnchanged) {
  const char* const kTexts[] = {
      "[\\-\x01]\n@=\"v\"\n",
      "[\\-\x01]\n",
      "[HKEY_CLASSES_ROOT]\n",
      "[A\\\\B]\n[a\\b\\]\n\"n\"=\"v\"\n",
      "[A\\\\x41]\n[A\\\\x4]\n[A\\\\xZZ]\n",
      "[a\x01\x7F\xFF]\n\"\\x00\"=\"\\x00\"\n",
      "[a]]\n[[b]\n\"x\"=\"\\q\\\"\"\n",
      "[r]\n\"@\"=\"1\"\n\"\"=\"2\"\n@=\"3\"\n",
      "\xEF\xBB\xBF[\xEF\xBB\xBF]\r\n@=\"x\"  \r\n",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    ExpectRoundTrip(ParseRegistry(text));
  }
}

TEST(RegistryText, ARootHoldingNothingIsNeitherWrittenNorRead) {
  RegistryKey top;
  CreateRegistryKey(top, {"HKEY_CURRENT_USER"}, nullptr);
  CreateRegistryKey(top, {"HKEY_CLASSES_ROOT", "a"}, nullptr);
  const std::string text = SerializeRegistry(top);
  EXPECT_EQ(text, "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\a]\n\n");
  const RegistryKey loaded = ParseRegistry(text + "[HKEY_CURRENT_USER]\n");
  EXPECT_EQ(loaded.subkeys.size(), 1u);
  EXPECT_EQ(SerializeRegistry(loaded), text);
}

TEST(RegistryText, TextOfEarlierVersionsReadsAsBefore) {
  struct Case {
    const char* name;
    const char* section;  // the text between [ and ]
    RegistryPath path;
  };
  const Case kCases[] = {
      {"plain", "HKEY_CLASSES_ROOT\\CLSID\\{1}", {"HKEY_CLASSES_ROOT", "CLSID", "{1}"}},
      {"raw control bytes", "HKEY_CLASSES_ROOT\\a\x01\tb", {"HKEY_CLASSES_ROOT", "a\x01\tb"}},
      {"percent and quotes",
       "HKEY_CLASSES_ROOT\\%41\\\"q\"",
       {"HKEY_CLASSES_ROOT", "%41", "\"q\""}},
      {"a separator before x", "HKEY_CLASSES_ROOT\\x41", {"HKEY_CLASSES_ROOT", "x41"}},
      {"doubled separator", "HKEY_CLASSES_ROOT\\\\a", {"HKEY_CLASSES_ROOT", "a"}},
      {"trailing separator", "HKEY_CLASSES_ROOT\\a\\", {"HKEY_CLASSES_ROOT", "a"}},
      {"bracket inside", "HKEY_CLASSES_ROOT\\a]b", {"HKEY_CLASSES_ROOT", "a]b"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RegistryKey loaded = ParseRegistry(std::string("Windows Registry Editor Version 5.00\n\n[") +
                                       c.section + "]\n\"n\"=\"v\"\n");
    const RegistryKey* key = FindRegistryKey(loaded, c.path);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->values.at("n"), "v");
    RegistryKey expected;
    CreateRegistryKey(expected, c.path, nullptr).values["n"] = "v";
    EXPECT_TRUE(SameRegistryTree(loaded, expected));
  }
}

TEST(RegistryText, PlainNamesAreWrittenAsTheyAre) {
  RegistryKey top;
  CreateRegistryKey(top, {"HKEY_CLASSES_ROOT", "a [1]", "Caf\xC3\xA9", "-x"}, nullptr).values["n"] =
      "v";
  EXPECT_EQ(SerializeRegistry(top),
            "Windows Registry Editor Version 5.00\n\n"
            "[HKEY_CLASSES_ROOT\\a [1]]\n\n"
            "[HKEY_CLASSES_ROOT\\a [1]\\Caf\xC3\xA9]\n\n"
            "[HKEY_CLASSES_ROOT\\a [1]\\Caf\xC3\xA9\\-x]\n\"n\"=\"v\"\n\n");
}

}  // namespace
