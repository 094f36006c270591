// The mapping of framework names to object names: exact forms, safety of
// hostile names, and injectivity.
#include "platform/ipc/object_name.h"

#include <random>
#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

#include "platform/ipc/sha256.h"

namespace telvaro {
namespace {

// Turns framework names into object names and checks the result in three ways: against exact
// strings, against the rules for a single file name, and for two names sharing one object.
// `ObjectNameOf` is the common way in and expects success, so refusals call `MakeObjectName`
// directly. The exact tests cover the escaped short form and the long form, which is a cut head
// followed by a digest. The last two tests remember which kind and name first produced each object
// name and fail when a different pair produces it again.
std::string ObjectNameOf(std::string_view name, ObjectKind kind) {
  std::string objectName;
  EXPECT_EQ(MakeObjectName(name, kind, &objectName), StatusOk);
  return objectName;
}

// One file name right below /dev/shm that shm_open accepts.
::testing::AssertionResult IsSafe(const std::string& objectName) {
  if (objectName.size() < 2 || objectName[0] != '/') {
    return ::testing::AssertionFailure() << "no leading slash: " << objectName;
  }
  // The limit applies to the file name, so the leading slash is not counted.
  if (objectName.size() - 1 > kMaxObjectNameBytes) {
    return ::testing::AssertionFailure() << "longer than 255 bytes: " << objectName;
  }
  if (objectName.rfind("/telvaro.", 0) != 0) {
    return ::testing::AssertionFailure() << "no prefix: " << objectName;
  }
  // Starts after the leading slash; a second slash is outside the allowed set and fails, which
  // keeps the object directly below the directory.
  for (size_t i = 1; i < objectName.size(); ++i) {
    const char c = objectName[i];
    const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                         (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '%' ||
                         c == '~';
    if (!allowed) return ::testing::AssertionFailure() << "byte " << i << ": " << objectName;
  }
  return ::testing::AssertionSuccess();
}

// Upper-case hex, two digits a byte, so the 32-byte digest takes 64 characters in the long form.
std::string DigestHex(std::string_view name) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const uint8_t byte : Sha256(name)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

TEST(ObjectNameTest, ShortFormEscapesEveryByteOutsideTheSafeSet) {
  struct Case {
    std::string name;
    ObjectKind kind;
    const char* objectName;
  };
  // Dots may stay, since the prefix keeps the file name from being `.` or `..`. The percent sign
  // and the tilde are escaped because they mark escapes and the long form. The name holding a zero
  // byte is built by length, as a literal would end at that byte.
  const Case cases[] = {
      {"abc", ObjectKind::kMemory, "/telvaro.s.abc"},
      {"abc", ObjectKind::kMutex, "/telvaro.m.abc"},
      {"", ObjectKind::kMutex, "/telvaro.m."},
      {".", ObjectKind::kMemory, "/telvaro.s.."},
      {"..", ObjectKind::kMemory, "/telvaro.s..."},
      {"../../etc/x", ObjectKind::kMemory, "/telvaro.s...%2F..%2Fetc%2Fx"},
      {"synthetic-SM", ObjectKind::kMemory, "/telvaro.s.synthetic-SM"},
      {"a b:c\\d", ObjectKind::kMemory, "/telvaro.s.a%20b%3Ac%5Cd"},
      {"50%~_x", ObjectKind::kMutex, "/telvaro.m.50%25%7E_x"},
      {"\x01\x7F\x80\xFF", ObjectKind::kMemory, "/telvaro.s.%01%7F%80%FF"},
      {std::string(1, '\0'), ObjectKind::kMemory, "/telvaro.s.%00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ObjectNameOf(c.name, c.kind), c.objectName);
  }
}

TEST(ObjectNameTest, LongFormStartsWhereTheShortFormPasses255Bytes) {
  // "telvaro.s." takes 10 of the 255 bytes.
  EXPECT_EQ(ObjectNameOf(std::string(245, 'a'), ObjectKind::kMemory),
            "/telvaro.s." + std::string(245, 'a'));
  // One byte more would make 256, so the long form takes over: 10 for the prefix, 180 of head, 1
  // for the tilde and 64 of digest, again 255.
  const std::string longName(246, 'a');
  EXPECT_EQ(ObjectNameOf(longName, ObjectKind::kMemory),
            "/telvaro.s~" + std::string(180, 'a') + "~" + DigestHex(longName));
}

TEST(ObjectNameTest, LongFormHeadEndsOnAWholeEscape) {
  // Each slash becomes three bytes, so the head is 1 + 59 * 3 = 178; a sixtieth escape would reach
  // 181. The head stops short of 180 rather than splitting an escape.
  const std::string name = "a" + std::string(258, '/');
  const std::string objectName = ObjectNameOf(name, ObjectKind::kMutex);
  std::string head = "a";
  for (int i = 0; i < 59; ++i) head += "%2F";  // one more would pass 180 bytes
  EXPECT_EQ(objectName, "/telvaro.m~" + head + "~" + DigestHex(name));
  EXPECT_TRUE(IsSafe(objectName));
}

TEST(ObjectNameTest, RefusesNamesOver259Bytes) {
  std::string objectName = "untouched";
  EXPECT_EQ(MakeObjectName(std::string(260, 'a'), ObjectKind::kMemory, &objectName),
            StatusOsSharedMemoryNameTooLong);
  // A refusal must leave the caller's string as it was.
  EXPECT_EQ(objectName, "untouched");
  // The limit is on the name before escaping: 259 slashes are accepted although they would escape
  // to 777 bytes.
  EXPECT_EQ(MakeObjectName(std::string(259, '/'), ObjectKind::kMemory, &objectName), StatusOk);
}

TEST(ObjectNameTest, HostileNamesStaySafeAndDistinctInBothKinds) {
  std::string hostile259 = "../" + std::string(40, '/') + "..\\..\\:: spaces here \xC3\x28\xFF\xFE";
  while (hostile259.size() < 259) hostile259 += "/../x y:\\\xA0";
  // The loop adds whole pieces and can overshoot, so the string is trimmed to the exact length.
  hostile259.resize(259);
  // The last two names differ in their final byte alone. Their heads are the same, so the digest
  // has to tell them apart.
  const std::string names[] = {"",         ".",
                               "..",       "../../etc/x",
                               "/",        "//x",
                               "x/",       "/dev/shm/../../etc/passwd",
                               "~",        "%2F",
                               "%",        std::string(255, '.'),
                               hostile259, hostile259.substr(0, 258) + "!"};
  std::unordered_map<std::string, std::string> seen;
  for (const std::string& base : names) {
    for (const auto& [suffix, kind] :
         {std::pair{"-SM", ObjectKind::kMemory}, std::pair{"-Mutex", ObjectKind::kMutex},
          std::pair{"", ObjectKind::kMemory}, std::pair{"", ObjectKind::kMutex}}) {
      // A base already at the limit loses its suffix here, so the same name and kind can come up
      // twice. That is why a repeated object name passes if its key is the same.
      const std::string name = (base + suffix).substr(0, kMaxNameBytes);
      const std::string objectName = ObjectNameOf(name, kind);
      EXPECT_TRUE(IsSafe(objectName)) << "name of " << name.size() << " bytes";
      EXPECT_EQ(ObjectNameOf(name, kind), objectName) << "not deterministic";
      // The kind goes in front of the name, so the same name as memory and as mutex counts as two
      // different owners.
      const std::string key = std::string(1, static_cast<char>(kind)) + name;
      const auto [it, inserted] = seen.emplace(objectName, key);
      EXPECT_TRUE(inserted || it->second == key) << objectName << " shared";
    }
  }
}

TEST(ObjectNameTest, FiftyThousandRandomNamesNeverShareAnObject) {
  // A fixed seed gives the same names on each run, so a collision can be reproduced.
  std::mt19937 random(20261218);
  // Half the names come from a few bytes that escapes are made of, so an
  // encoding that let text and escapes meet would collide here.
  const std::string confusable = "%2F/~.-aA";
  std::unordered_map<std::string, std::string> owners;
  for (int i = 0; i < 50000; ++i) {
    const bool small = i % 2 == 0;
    // Short names have 0 to 11 bytes, so repeats such as the empty name are expected; long ones go
    // up to the limit and reach the digest form too.
    const size_t length = small ? random() % 12 : random() % (kMaxNameBytes + 1);
    std::string name(length, '\0');
    for (char& c : name) {
      c = small ? confusable[random() % confusable.size()] : static_cast<char>(1 + random() % 255);
    }
    const ObjectKind kind = random() % 2 == 0 ? ObjectKind::kMemory : ObjectKind::kMutex;
    const std::string objectName = ObjectNameOf(name, kind);
    ASSERT_TRUE(IsSafe(objectName));
    const std::string key = std::string(1, static_cast<char>(kind)) + name;
    // `emplace` keeps an existing entry, so on a repeat `it->second` is still the first owner.
    const auto [it, inserted] = owners.emplace(objectName, key);
    ASSERT_TRUE(inserted || it->second == key) << "collision on " << objectName;
  }
}

}  // namespace
}  // namespace telvaro
