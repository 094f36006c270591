// Creating devices from connection strings, depth generators, and scene analyzers from the
// modules found in the module folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/module_api.h"
#include "tests/integration/platform/platform_test_support.h"

namespace {

using telvaro_test::CountersOf;
using telvaro_test::Sensor;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Creates devices, depth generators and scene analyzers through the platform's C interface and
// checks the handles, the statuses and the text gathered in the errors object. Creation has a
// fixed order: a device from a connection string, then a depth generator, then a scene analyzer
// from a module. The fixtures follow it, the module one building on the plain one and preparing
// the first two steps. Handles that a test is given go into one list, which teardown releases
// before the context.
constexpr char kConnection[] = "synthetic:size=64x48";

struct BadConnection {
  const char* connection;
  const char* named;  // what the line must name
};

class BadConnectionTest : public ::testing::TestWithParam<BadConnection> {};

TEST_P(BadConnectionTest, NoNodePresentWithALineNamingTheProblem) {
  Sensor sensor;
  std::string errors;
  ASSERT_EQ(sensor.Open(GetParam().connection, nullptr, &errors), StatusNoNodePresent);
  EXPECT_EQ(sensor.device, nullptr);
  // The string is quoted back as it was passed, so "usb:9" must give a line starting with device
  // "usb:9": and the reason after it.
  EXPECT_THAT(errors, StartsWith(std::string("device \"") + GetParam().connection + "\": "));
  EXPECT_THAT(errors, HasSubstr(GetParam().named));
  // Lines in the errors text are separated by newlines, so a text without one is a single line.
  EXPECT_THAT(errors, Not(HasSubstr("\n"))) << "one line for one failed candidate";
}

// No name generator is given, so the cases are numbered from 0 in this order. "synthetics" shows
// that merely starting with the sensor's name is not enough, "size=640" lacks its second number, a
// repeated key is refused instead of the last one winning, and a trailing comma counts as an empty
// item.
INSTANTIATE_TEST_SUITE_P(
    EveryKindOfMistake, BadConnectionTest,
    ::testing::Values(BadConnection{"usb:9",
                                    "no sensor accepts this connection string (built in: "
                                    "synthetic[:key=value,...]; device modules: "},
                      BadConnection{"", "no sensor accepts"},
                      BadConnection{"synthetics", "no sensor accepts"},
                      BadConnection{"synthetic:colour=red", "unknown key \"colour\""},
                      BadConnection{"synthetic:users=10", "\"users\""},
                      BadConnection{"synthetic:size=8x8", "\"size\""},
                      BadConnection{"synthetic:size=640", "\"size\""},
                      BadConnection{"synthetic:fps=0", "\"fps\""},
                      BadConnection{"synthetic:fps=121", "\"fps\""},
                      BadConnection{"synthetic:seed=-1", "\"seed\""},
                      BadConnection{"synthetic:speed=0", "\"speed\""},
                      BadConnection{"synthetic:fail-waits=x", "\"fail-waits\""},
                      BadConnection{"synthetic:fail-waits=1+0", "\"fail-waits\""},
                      BadConnection{"synthetic:users", "no value for \"users\""},
                      BadConnection{"synthetic:users=1,users=2", "duplicate key \"users\""},
                      BadConnection{"synthetic:users=1,", "empty item"}));

class CreationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(xnInit(&context_), StatusOk);
    ASSERT_EQ(xnEnumerationErrorsAllocate(&errors_), StatusOk);
    ASSERT_EQ(xnNodeQueryAllocate(&query_), StatusOk);
  }
  // Nodes go first and the context last, so each handle is released while its context still
  // exists.
  void TearDown() override {
    for (const XnNodeHandle node : nodes_) xnProductionNodeRelease(node);
    xnNodeQueryFree(query_);
    xnEnumerationErrorsFree(errors_);
    xnContextRelease(context_);
  }

  // The string is stored in the shared query_ and stays there for later uses of it. Only a
  // successful creation is recorded, so teardown never releases a handle that was not given out.
  XnStatus CreateDevice(const char* connection, XnNodeHandle* node) {
    xnNodeQuerySetCreationInfo(query_, connection);
    const XnStatus status =
        xnCreateAnyProductionTree(context_, kNodeTypeDevice, query_, node, errors_);
    if (status == StatusOk) nodes_.push_back(*node);
    return status;
  }
  // Takes the caller's query, which may be null, and leaves query_ alone. Failures add their lines
  // to errors_, which gathers them over the whole test.
  XnStatus Create(XnProductionNodeType type, XnNodeQuery* query, XnNodeHandle* node) {
    const XnStatus status = xnCreateAnyProductionTree(context_, type, query, node, errors_);
    if (status == StatusOk) nodes_.push_back(*node);
    return status;
  }

  XnContextHandle context_ = nullptr;
  XnEnumerationErrors* errors_ = nullptr;
  XnNodeQuery* query_ = nullptr;
  // One entry for each successful creation, not for each distinct node: asking twice for the same
  // device gives the same handle twice, and each is released once. A test that releases a handle
  // itself must take its entry out.
  std::vector<XnNodeHandle> nodes_;
};

TEST_F(CreationTest, ContextHasOneDeviceAndOneDepthGenerator) {
  XnNodeHandle device = nullptr;
  XnNodeHandle again = nullptr;
  XnNodeHandle other = nullptr;
  ASSERT_EQ(CreateDevice(kConnection, &device), StatusOk);
  ASSERT_EQ(CreateDevice(kConnection, &again), StatusOk);
  EXPECT_EQ(again, device) << "the same string gives the context's device";
  EXPECT_EQ(CreateDevice("synthetic:size=32x24", &other), StatusNoNodePresent);
  EXPECT_EQ(other, nullptr);
  // The whole text is compared, so the two successful creations before must have added no line of
  // their own.
  EXPECT_EQ(telvaro_test::ErrorsText(errors_),
            "device \"synthetic:size=32x24\": the context already has the device "
            "\"synthetic:size=64x48\"; a context has one device");

  XnNodeHandle depth = nullptr;
  XnNodeHandle depthAgain = nullptr;
  ASSERT_EQ(Create(kNodeTypeDepth, nullptr, &depth), StatusOk);
  ASSERT_EQ(xnCreateDepthGenerator(context_, &depthAgain, nullptr, errors_), StatusOk);
  // This call does not go through Create, so its handle is recorded by hand for teardown.
  nodes_.push_back(depthAgain);
  EXPECT_EQ(depthAgain, depth);
}

TEST_F(CreationTest, DeviceStaysWithItsDepthGeneratorAfterItsHandleGoes) {
  XnNodeHandle device = nullptr;
  XnNodeHandle depth = nullptr;
  ASSERT_EQ(CreateDevice(kConnection, &device), StatusOk);
  ASSERT_EQ(Create(kNodeTypeDepth, nullptr, &depth), StatusOk);
  // The device was created first, so it is the first entry. It is taken out because the next line
  // releases it, and teardown would release it a second time.
  nodes_.erase(nodes_.begin());
  xnProductionNodeRelease(device);
  // The depth generator keeps the device itself going, but the caller's handle stops being valid
  // with its last release.
  EXPECT_EQ(xnProductionNodeAddRef(device), StatusInvalidHandle);

  // The context still has that device: the same string hands it out again.
  XnNodeHandle again = nullptr;
  ASSERT_EQ(CreateDevice(kConnection, &again), StatusOk);
  EXPECT_EQ(again, device);
  // Frames still arrive, which shows that the depth generator has a working device behind it.
  ASSERT_EQ(xnStartGenerating(depth), StatusOk);
  EXPECT_EQ(xnWaitOneUpdateAll(context_, depth), StatusOk);
}

TEST_F(CreationTest, WhatEachKindNeedsFirst) {
  XnNodeHandle node = nullptr;
  EXPECT_EQ(Create(kNodeTypeDepth, nullptr, &node), StatusNoNodePresent);
  EXPECT_EQ(Create(kNodeTypeScene, nullptr, &node), StatusNoNodePresent);
  // An unknown node type and a null result pointer are mistakes of the caller: they give a status
  // but no line, so the text below has just the two lines of the missing nodes.
  EXPECT_EQ(Create(7, nullptr, &node), StatusBadArgument);
  EXPECT_EQ(xnCreateDepthGenerator(context_, nullptr, nullptr, errors_), StatusNullArgument);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(telvaro_test::ErrorsText(errors_),
            "depth generator: the context has no device (create one from a connection string "
            "first)\n"
            "scene analyzer: the context has no depth generator (create one first)");
}

TEST_F(CreationTest, StaleQueryOrErrorsHandleIsRefused) {
  XnNodeQuery* stale = nullptr;
  ASSERT_EQ(xnNodeQueryAllocate(&stale), StatusOk);
  xnNodeQueryFree(stale);
  XnNodeHandle node = nullptr;
  // The query has already been freed; the call must answer with a status and leave `node` null.
  EXPECT_EQ(xnCreateAnyProductionTree(context_, kNodeTypeDevice, stale, &node, errors_),
            StatusInvalidHandle);
  xnNodeQuerySetCreationInfo(query_, kConnection);
  // A live handle of the wrong kind: the query is passed as the errors object. The connection
  // string is good, so the refusal can only come from that argument.
  EXPECT_EQ(xnCreateAnyProductionTree(context_, kNodeTypeDevice, query_, &node,
                                      reinterpret_cast<XnEnumerationErrors*>(query_)),
            StatusInvalidHandle);
  EXPECT_EQ(node, nullptr);
  // Without an errors object a failure still reports its status.
  xnNodeQuerySetCreationInfo(query_, "usb:9");
  EXPECT_EQ(xnCreateAnyProductionTree(context_, kNodeTypeDevice, query_, &node, nullptr),
            StatusNoNodePresent);
}

// Scene analyzers from the module folders.
class ModuleSelectionTest : public CreationTest {
 protected:
  // The base setup must run first, since it makes the context and the query used here. A scene
  // analyzer needs a device and a depth generator, so both are created now; `node` can be reused
  // because nodes_ keeps the handles. The process id and the test's name keep the scratch folders
  // of parallel runs apart.
  void SetUp() override {
    CreationTest::SetUp();
    XnNodeHandle node = nullptr;
    ASSERT_EQ(CreateDevice(kConnection, &node), StatusOk);
    ASSERT_EQ(Create(kNodeTypeDepth, nullptr, &node), StatusOk);
    scratch_ = std::filesystem::temp_directory_path() /
               ("telvaro-modules-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(scratch_);
  }
  // Nodes and context go before the folder, so nothing is still using the modules' files when they
  // are deleted.
  void TearDown() override {
    CreationTest::TearDown();
    std::filesystem::remove_all(scratch_);
  }

  // A null vendor passes no query at all, which is different from a query without a vendor. The
  // query is this method's own, so the connection string left in query_ plays no part, and it is
  // freed whether or not the creation succeeds.
  XnStatus CreateScene(const char* vendor, XnNodeHandle* node) {
    XnNodeQuery* query = nullptr;
    xnNodeQueryAllocate(&query);
    if (vendor != nullptr) xnNodeQuerySetVendor(query, vendor);
    const XnStatus status = Create(kNodeTypeScene, vendor != nullptr ? query : nullptr, node);
    xnNodeQueryFree(query);
    return status;
  }

  std::filesystem::path scratch_;
  const std::string test_ = telvaro_test::TestModuleFolder();
  const std::string broken_ = telvaro_test::BrokenModuleFolder();
};

TEST_F(ModuleSelectionTest, VendorOfTheQueryPicksItsModuleAndNoQueryTakesTheFirst) {
  telvaro_test::UseModuleFolders({test_});
  XnNodeHandle testvendor = nullptr;
  XnNodeHandle any = nullptr;
  ASSERT_EQ(CreateScene("Testvendor", &testvendor), StatusOk);
  // Both counts are read after the first creation and before the second, so the checks below see
  // only what the second one adds, whatever was created earlier.
  const uint64_t testCreates = CountersOf("testvendor.so").creates;
  const uint64_t otherCreates = CountersOf("othervendor.so").creates;
  // A module that is passed over leaves its line even though the creation succeeds with another
  // one.
  EXPECT_THAT(telvaro_test::ErrorsText(errors_),
              HasSubstr("module \"" + test_ +
                        "/othervendor.so\" (vendor \"Othervendor\"): not of "
                        "vendor \"Testvendor\""));

  ASSERT_EQ(CreateScene(nullptr, &any), StatusOk);
  EXPECT_NE(any, testvendor);
  // In a folder, files are taken by name: othervendor.so comes first.
  EXPECT_EQ(CountersOf("othervendor.so").creates, otherCreates + 1);
  EXPECT_EQ(CountersOf("testvendor.so").creates, testCreates);
}

TEST_F(ModuleSelectionTest, MissingVendorNamesItAndEveryFolderSearched) {
  const std::string missing = (scratch_ / "no-such-folder").string();
  // The path has empty items at its start, middle and end, and names the test folder twice. The
  // list expected at the end of the test is the missing folder, the test folder once and the
  // installed folder last: empty items are dropped, repeats are searched once, and the installed
  // folder is added without being named. The variable stays set after the test, so each test here
  // chooses its own folders.
  setenv("TELVARO_MODULE_PATH", (":" + missing + "::" + test_ + ":" + test_ + ":").c_str(), 1);
  XnNodeHandle node = nullptr;
  ASSERT_EQ(CreateScene("Nobody", &node), StatusNoNodePresent);
  EXPECT_EQ(node, nullptr);
  const std::string text = telvaro_test::ErrorsText(errors_);
  // An unreadable folder gets a line and the search goes on, as the lines about the next folder's
  // modules show.
  EXPECT_THAT(text,
              HasSubstr("folder \"" + missing + "\": cannot be read: No such file or directory\n"));
  EXPECT_THAT(text, HasSubstr("module \"" + test_ +
                              "/testvendor.so\" (vendor \"Testvendor\"): not of vendor "
                              "\"Nobody\"\n"));
  EXPECT_THAT(text,
              HasSubstr("scene analyzer of vendor \"Nobody\": no module provides one "
                        "(searched \"" +
                        missing + "\", \"" + test_ + "\", \"" TELVARO_INSTALLED_MODULE_DIR "\")"));
}

TEST_F(ModuleSelectionTest, FilesThatAreNotModulesAreSkippedWithALineEach) {
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // search reads it.
  std::ofstream(scratch_ / "garbage.so") << "not an ELF file\n";
  std::ofstream(scratch_ / "notes.txt") << "ignored: not a .so name\n";
  std::filesystem::create_directory(scratch_ / "folder.so");
  // The good folder comes last, so the search has to get past each bad file before it finds the
  // vendor. With the good folder first, the bad files might never be looked at.
  telvaro_test::UseModuleFolders({scratch_.string(), broken_, test_});
  XnNodeHandle node = nullptr;
  ASSERT_EQ(CreateScene("Testvendor", &node), StatusOk);
  const std::string text = telvaro_test::ErrorsText(errors_);
  const std::string scratch = scratch_.string();
  // Only the start of the line is checked; the loader's own wording after it is left open.
  EXPECT_THAT(text, HasSubstr("module \"" + scratch + "/garbage.so\": cannot be loaded: "));
  EXPECT_THAT(text, HasSubstr("module \"" + scratch + "/folder.so\": not a regular file, skipped"));
  EXPECT_THAT(text, HasSubstr("module \"" + broken_ +
                              "/not_a_module.so\": not a module (no entry point "
                              "TelvaroModuleEntry)"));
  // The broken module claims a version one above the platform's: with a platform at version N, the
  // line must name N + 1 and then N. Both are computed from the constant, so the check still holds
  // when it is raised.
  EXPECT_THAT(text, HasSubstr("module \"" + broken_ +
                              "/wrong_version.so\": built for module interface version " +
                              std::to_string(kModuleApiVersion + 1) + ", this platform has " +
                              std::to_string(kModuleApiVersion)));
  // Files without the .so ending are not candidates at all, so they must not even get a line
  // saying they were skipped.
  EXPECT_THAT(text, Not(HasSubstr("notes.txt")));
}

}  // namespace
