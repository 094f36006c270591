// The simulated sensor's connection string: every key, its bounds, and the error texts.
#include "platform/devices/synthetic_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace telvaro {
namespace {

// Feeds connection strings to ParseSyntheticConnection and checks its three outcomes: Parsed,
// Invalid and NotSynthetic. The loops start each string with a fresh config from Marked, whose
// users and seed stand out as long as they differ from the defaults. After a successful parse the
// config must equal the defaults plus whatever the string names, so the marks must be gone; after
// the other two outcomes they must still be there. With builds the expected configs and operator==
// compares them. The error string must be written on rejection and left alone otherwise.
SyntheticConfig Marked() {
  SyntheticConfig config;
  config.users = 7;
  config.seed = 99;
  return config;
}

// Compares field by field, so a field added to SyntheticConfig must be added here too, or the
// tests stop noticing wrong values in it. Fractions are compared exactly: "speed=0.01" has to
// yield the same number as the literal 0.01. The tests call this inside EXPECT_TRUE, since the
// templates behind EXPECT_EQ look operators up by argument and would not find one in this unnamed
// namespace.
bool operator==(const SyntheticConfig& a, const SyntheticConfig& b) {
  return a.users == b.users && a.width == b.width && a.height == b.height && a.fps == b.fps &&
         a.seed == b.seed && a.speed == b.speed && a.failWaits == b.failWaits &&
         a.failFrom == b.failFrom && a.failCount == b.failCount && a.scene == b.scene &&
         a.fovDegrees == b.fovDegrees && a.cameraHeightM == b.cameraHeightM &&
         a.tiltDegrees == b.tiltDegrees && a.rollDegrees == b.rollDegrees && a.model == b.model &&
         a.freePace == b.freePace;
}

// Starts from the defaults, not from Marked, so a case states only what its string changes. The
// parameter is a plain function pointer, to which a lambda converts only if it captures nothing.
SyntheticConfig With(void (*change)(SyntheticConfig*)) {
  SyntheticConfig config;
  change(&config);
  return config;
}

// Holds the whole config a string must give, not just the fields it names, so a key that spills
// into another field fails its case.
struct ValidCase {
  const char* connection;
  SyntheticConfig expected;
};

// The ends of a numeric range belong to it: users takes 0 and 9, tilt takes -60 and 90. Fractions
// may start with the point or use an exponent, so ".5" is 0.5 and "1e2" is 100. Naming a default,
// as in "pace=live" or "scene=walk", changes nothing.
TEST(SyntheticConfigTest, ParsesEveryKeyAtItsBounds) {
  const ValidCase cases[] = {
      {"synthetic", SyntheticConfig{}},
      {"synthetic:users=0", With([](SyntheticConfig* c) { c->users = 0; })},
      {"synthetic:users=9", With([](SyntheticConfig* c) { c->users = 9; })},
      {"synthetic:size=16x16", With([](SyntheticConfig* c) { c->width = c->height = 16; })},
      {"synthetic:size=4096x4096", With([](SyntheticConfig* c) { c->width = c->height = 4096; })},
      {"synthetic:size=320x240", With([](SyntheticConfig* c) { c->width = 320, c->height = 240; })},
      {"synthetic:fps=1", With([](SyntheticConfig* c) { c->fps = 1; })},
      {"synthetic:fps=120", With([](SyntheticConfig* c) { c->fps = 120; })},
      {"synthetic:seed=0", With([](SyntheticConfig* c) { c->seed = 0; })},
      {"synthetic:seed=18446744073709551615",
       With([](SyntheticConfig* c) { c->seed = UINT64_MAX; })},
      {"synthetic:pace=free", With([](SyntheticConfig* c) { c->freePace = true; })},
      {"synthetic:pace=live", SyntheticConfig{}},
      {"synthetic:speed=0.01", With([](SyntheticConfig* c) { c->speed = 0.01; })},
      {"synthetic:speed=1000", With([](SyntheticConfig* c) { c->speed = 1000.0; })},
      {"synthetic:speed=2.5", With([](SyntheticConfig* c) { c->speed = 2.5; })},
      {"synthetic:speed=.5", With([](SyntheticConfig* c) { c->speed = 0.5; })},
      {"synthetic:speed=1e2", With([](SyntheticConfig* c) { c->speed = 100.0; })},
      {"synthetic:fail-waits=5", With([](SyntheticConfig* c) {
         // A lone K sets the switch and failFrom; failCount must come out at its default.
         c->failWaits = true;
         c->failFrom = 5;
       })},
      {"synthetic:fail-waits=0+3", With([](SyntheticConfig* c) {
         // K is 0 and M is 3. failFrom is not set here, so the case relies on its default being 0
         // as well.
         c->failWaits = true;
         c->failCount = 3;
       })},
      {"synthetic:fail-waits=18446744073709551615+18446744073709551615",
       With([](SyntheticConfig* c) {
         // Both numbers may be the largest 64-bit value and are stored separately. Adding them in
         // uint64_t would wrap to 18446744073709551614.
         c->failWaits = true;
         c->failFrom = c->failCount = UINT64_MAX;
       })},
      {"synthetic:users=3,size=320x240,fps=15,seed=7,speed=4,fail-waits=10+2",
       With([](SyntheticConfig* c) {
         // Each item must land in its own field without resetting an earlier one. "speed=4" shows
         // that a whole number is fine where fractions are allowed.
         c->users = 3, c->width = 320, c->height = 240, c->fps = 15, c->seed = 7, c->speed = 4;
         c->failWaits = true, c->failFrom = 10, c->failCount = 2;
       })},
      {"synthetic:seed=5,users=1", With([](SyntheticConfig* c) { c->seed = 5, c->users = 1; })},
      {"synthetic:fov=20", With([](SyntheticConfig* c) { c->fovDegrees = 20.0; })},
      {"synthetic:fov=120", With([](SyntheticConfig* c) { c->fovDegrees = 120.0; })},
      {"synthetic:fov=70.5", With([](SyntheticConfig* c) { c->fovDegrees = 70.5; })},
      {"synthetic:height=0.2", With([](SyntheticConfig* c) { c->cameraHeightM = 0.2; })},
      {"synthetic:height=4", With([](SyntheticConfig* c) { c->cameraHeightM = 4.0; })},
      {"synthetic:tilt=-60", With([](SyntheticConfig* c) { c->tiltDegrees = -60.0; })},
      {"synthetic:tilt=90", With([](SyntheticConfig* c) { c->tiltDegrees = 90.0; })},
      {"synthetic:tilt=0", With([](SyntheticConfig* c) { c->tiltDegrees = 0.0; })},
      {"synthetic:tilt=-.5", With([](SyntheticConfig* c) { c->tiltDegrees = -0.5; })},
      {"synthetic:roll=-45", With([](SyntheticConfig* c) { c->rollDegrees = -45.0; })},
      {"synthetic:roll=45", With([](SyntheticConfig* c) { c->rollDegrees = 45.0; })},
      {"synthetic:model=tof",
       With([](SyntheticConfig* c) { c->model = SensorModel::TimeOfFlight; })},
      {"synthetic:model=sl",
       With([](SyntheticConfig* c) { c->model = SensorModel::StructuredLight; })},
      {"synthetic:scene=walk", SyntheticConfig{}},
      {"synthetic:scene=walk,users=4", With([](SyntheticConfig* c) { c->users = 4; })},
      {"synthetic:scene=door", With([](SyntheticConfig* c) { c->scene = SceneScript::Door; })},
      {"synthetic:scene=chair", With([](SyntheticConfig* c) { c->scene = SceneScript::Chair; })},
      {"synthetic:scene=box", With([](SyntheticConfig* c) { c->scene = SceneScript::Box; })},
      {"synthetic:scene=carry", With([](SyntheticConfig* c) { c->scene = SceneScript::Carry; })},
      {"synthetic:scene=sit", With([](SyntheticConfig* c) { c->scene = SceneScript::Sit; })},
      {"synthetic:scene=still", With([](SyntheticConfig* c) { c->scene = SceneScript::Still; })},
      {"synthetic:scene=side-by-side",
       With([](SyntheticConfig* c) { c->scene = SceneScript::SideBySide; })},
      {"synthetic:scene=child", With([](SyntheticConfig* c) { c->scene = SceneScript::Child; })},
      {"synthetic:scene=near-far",
       With([](SyntheticConfig* c) { c->scene = SceneScript::NearFar; })},
      {"synthetic:scene=crowd", With([](SyntheticConfig* c) { c->scene = SceneScript::Crowd; })},
      {"synthetic:scene=cross", With([](SyntheticConfig* c) { c->scene = SceneScript::Cross; })},
      {"synthetic:scene=wave", With([](SyntheticConfig* c) { c->scene = SceneScript::Wave; })},
      {"synthetic:scene=door,fov=70,height=2.5,tilt=20,roll=-3,model=tof,seed=4,size=320x240",
       With([](SyntheticConfig* c) {
         // The string has no users key, because that goes only with scene=walk; the field must
         // still come out at its default, not at the 7 from Marked. "height=2.5" is the camera
         // height in metres, while the image height is the second number of "size=320x240".
         c->scene = SceneScript::Door, c->fovDegrees = 70.0, c->cameraHeightM = 2.5;
         c->tiltDegrees = 20.0, c->rollDegrees = -3.0, c->model = SensorModel::TimeOfFlight;
         c->seed = 4, c->width = 320, c->height = 240;
       })},
  };
  for (const ValidCase& c : cases) {
    // A failed expectation looks alike for every case; the trace adds the string that caused it.
    SCOPED_TRACE(c.connection);
    // Leftovers show this way: after "synthetic:fps=1", users and seed must be back at their
    // defaults. A parser that wrote only the named keys into the caller's config would fail.
    SyntheticConfig config = Marked();
    // A successful parse must neither write nor clear the error, so this text has to survive.
    std::string error = "untouched";
    EXPECT_EQ(ParseSyntheticConnection(c.connection, &config, &error),
              SyntheticParseResult::Parsed);
    EXPECT_TRUE(config == c.expected);
    EXPECT_EQ(error, "untouched");
  }
}

struct InvalidCase {
  const char* connection;
  // Compared in full, so a change to a message or to a range it quotes must be made here too. In
  // the raw literals only the last parenthesis belongs to the closing delimiter; the one before it
  // is part of the text.
  const char* error;
};

// The texts tell similar faults apart: "users" without an equals sign has no value, "users=" has
// the bad value "", and "=1" has the unknown key "". An item is split at its first equals sign, so
// "users=1=2" yields the value "1=2". Blanks are not trimmed and letter case counts, in keys and
// in values.
TEST(SyntheticConfigTest, RejectsWithATextNamingKeyAndFault) {
  // Some numbers guard against silent wrapping: 4294967298 is 2^32 + 2 and would pass as 2 users
  // if cut to 32 bits, and 18446744073709551616 is 2^64 and would become seed 0. A leading plus is
  // refused even for tilt, which does take a minus. The last two cases put "users" before and
  // after another scene, so the rule must hold in either order, and even users=0 counts as given.
  const InvalidCase cases[] = {
      {"synthetic:", R"(synthetic: empty item in "synthetic:")"},
      {"synthetic:users=2,", R"(synthetic: empty item in "synthetic:users=2,")"},
      {"synthetic:,users=2", R"(synthetic: empty item in "synthetic:,users=2")"},
      {"synthetic:users=2,,fps=3", R"(synthetic: empty item in "synthetic:users=2,,fps=3")"},
      {"synthetic:foo=1", R"(synthetic: unknown key "foo")"},
      {"synthetic:Users=1", R"(synthetic: unknown key "Users")"},
      {"synthetic: users=1", R"(synthetic: unknown key " users")"},
      {"synthetic:=1", R"(synthetic: unknown key "")"},
      {"synthetic:users", R"(synthetic: no value for "users" (expected 0 to 9))"},
      {"synthetic:users=1,users=2", R"(synthetic: duplicate key "users")"},
      {"synthetic:users=10", R"(synthetic: bad value "10" for "users" (expected 0 to 9))"},
      {"synthetic:users=-1", R"(synthetic: bad value "-1" for "users" (expected 0 to 9))"},
      {"synthetic:users=+1", R"(synthetic: bad value "+1" for "users" (expected 0 to 9))"},
      {"synthetic:users= 1", R"(synthetic: bad value " 1" for "users" (expected 0 to 9))"},
      {"synthetic:users=1 ", R"(synthetic: bad value "1 " for "users" (expected 0 to 9))"},
      {"synthetic:users=", R"(synthetic: bad value "" for "users" (expected 0 to 9))"},
      {"synthetic:users=1.0", R"(synthetic: bad value "1.0" for "users" (expected 0 to 9))"},
      {"synthetic:users=1=2", R"(synthetic: bad value "1=2" for "users" (expected 0 to 9))"},
      {"synthetic:users=4294967298",
       R"(synthetic: bad value "4294967298" for "users" (expected 0 to 9))"},
      {"synthetic:size=15x240",
       R"(synthetic: bad value "15x240" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=640x4097",
       R"(synthetic: bad value "640x4097" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=640",
       R"(synthetic: bad value "640" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=640X480",
       R"(synthetic: bad value "640X480" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=x480",
       R"(synthetic: bad value "x480" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=640x",
       R"(synthetic: bad value "640x" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:size=64x48x2",
       R"(synthetic: bad value "64x48x2" for "size" (expected WxH, each 16 to 4096))"},
      {"synthetic:fps=0", R"(synthetic: bad value "0" for "fps" (expected 1 to 120))"},
      {"synthetic:fps=121", R"(synthetic: bad value "121" for "fps" (expected 1 to 120))"},
      {"synthetic:fps=abc", R"(synthetic: bad value "abc" for "fps" (expected 1 to 120))"},
      {"synthetic:seed=18446744073709551616",
       R"(synthetic: bad value "18446744073709551616" for "seed" (expected an unsigned 64-bit number))"},
      {"synthetic:seed=-1",
       R"(synthetic: bad value "-1" for "seed" (expected an unsigned 64-bit number))"},
      {"synthetic:pace=Free", R"(synthetic: bad value "Free" for "pace" (expected live or free))"},
      {"synthetic:speed=0",
       R"(synthetic: bad value "0" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=0.009",
       R"(synthetic: bad value "0.009" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=1000.5",
       R"(synthetic: bad value "1000.5" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=-1",
       R"(synthetic: bad value "-1" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=nan",
       R"(synthetic: bad value "nan" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=inf",
       R"(synthetic: bad value "inf" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=1e",
       R"(synthetic: bad value "1e" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:speed=2x",
       R"(synthetic: bad value "2x" for "speed" (expected a number from 0.01 to 1000))"},
      {"synthetic:fail-waits=",
       R"(synthetic: bad value "" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fail-waits=+3",
       R"(synthetic: bad value "+3" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fail-waits=3+",
       R"(synthetic: bad value "3+" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fail-waits=3+0",
       R"(synthetic: bad value "3+0" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fail-waits=3+1+1",
       R"(synthetic: bad value "3+1+1" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fail-waits=3-1",
       R"(synthetic: bad value "3-1" for "fail-waits" (expected K or K+M, unsigned, M at least 1))"},
      {"synthetic:fov=19.9",
       R"(synthetic: bad value "19.9" for "fov" (expected degrees from 20 to 120))"},
      {"synthetic:fov=121",
       R"(synthetic: bad value "121" for "fov" (expected degrees from 20 to 120))"},
      {"synthetic:fov=-58",
       R"(synthetic: bad value "-58" for "fov" (expected degrees from 20 to 120))"},
      {"synthetic:fov=58deg",
       R"(synthetic: bad value "58deg" for "fov" (expected degrees from 20 to 120))"},
      {"synthetic:height=0.1",
       R"(synthetic: bad value "0.1" for "height" (expected metres from 0.2 to 4))"},
      {"synthetic:height=4.01",
       R"(synthetic: bad value "4.01" for "height" (expected metres from 0.2 to 4))"},
      {"synthetic:height=",
       R"(synthetic: bad value "" for "height" (expected metres from 0.2 to 4))"},
      {"synthetic:tilt=-61",
       R"(synthetic: bad value "-61" for "tilt" (expected degrees from -60 to 90))"},
      {"synthetic:tilt=91",
       R"(synthetic: bad value "91" for "tilt" (expected degrees from -60 to 90))"},
      {"synthetic:tilt=+5",
       R"(synthetic: bad value "+5" for "tilt" (expected degrees from -60 to 90))"},
      {"synthetic:tilt=--5",
       R"(synthetic: bad value "--5" for "tilt" (expected degrees from -60 to 90))"},
      {"synthetic:tilt=-",
       R"(synthetic: bad value "-" for "tilt" (expected degrees from -60 to 90))"},
      {"synthetic:roll=46",
       R"(synthetic: bad value "46" for "roll" (expected degrees from -45 to 45))"},
      {"synthetic:roll=nan",
       R"(synthetic: bad value "nan" for "roll" (expected degrees from -45 to 45))"},
      {"synthetic:roll=1,roll=2", R"(synthetic: duplicate key "roll")"},
      {"synthetic:model=TOF", R"(synthetic: bad value "TOF" for "model" (expected tof or sl))"},
      {"synthetic:model=", R"(synthetic: bad value "" for "model" (expected tof or sl))"},
      {"synthetic:model=structured",
       R"(synthetic: bad value "structured" for "model" (expected tof or sl))"},
      {"synthetic:scene=sofa",
       R"(synthetic: bad value "sofa" for "scene" (expected walk, door, chair, box, carry, sit, still, side-by-side, child, near-far, crowd, wave or cross))"},
      {"synthetic:scene=Door",
       R"(synthetic: bad value "Door" for "scene" (expected walk, door, chair, box, carry, sit, still, side-by-side, child, near-far, crowd, wave or cross))"},
      {"synthetic:scene=door,scene=box", R"(synthetic: duplicate key "scene")"},
      {"synthetic:scene=door,users=2", R"(synthetic: "users" applies only to scene=walk)"},
      {"synthetic:users=0,scene=crowd", R"(synthetic: "users" applies only to scene=walk)"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(c.connection);
    // The marks reveal partial writes. "synthetic:users=2," has a good item before the faulty one,
    // yet users must still be 7 afterwards, so values may reach the caller's config only once the
    // whole string is accepted.
    SyntheticConfig config = Marked();
    std::string error;
    EXPECT_EQ(ParseSyntheticConnection(c.connection, &config, &error),
              SyntheticParseResult::Invalid);
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(config == Marked()) << "a rejected string must leave the config alone";
  }
}

// The name must be exactly "synthetic", alone or followed by a colon. Once the colon is there,
// faults count as Invalid instead: "synthetic:" is an error, while "synthetic " is simply another
// device.
TEST(SyntheticConfigTest, OtherDevicesAreNotSynthetic) {
  for (const char* connection : {"", "synth", "synthetics", "Synthetic", " synthetic", "synthetic ",
                                 "synthetic-2", "synthetic;users=1", "file:/tmp/x.rec", "usb:1"}) {
    SCOPED_TRACE(connection);
    SyntheticConfig config = Marked();
    std::string error = "untouched";
    EXPECT_EQ(ParseSyntheticConnection(connection, &config, &error),
              SyntheticParseResult::NotSynthetic);
    EXPECT_TRUE(config == Marked());
    EXPECT_EQ(error, "untouched");
  }
}

// A null error pointer drops the text but not the verdict. The first string is a rejected one
// because that is the path with a text to write.
TEST(SyntheticConfigTest, ErrorTextIsOptional) {
  SyntheticConfig config;
  EXPECT_EQ(ParseSyntheticConnection("synthetic:fps=0", &config, nullptr),
            SyntheticParseResult::Invalid);
  // Reuses the config of the failed call, which must not affect the next parse.
  EXPECT_EQ(ParseSyntheticConnection("synthetic:fps=60", &config, nullptr),
            SyntheticParseResult::Parsed);
  EXPECT_EQ(config.fps, 60U);
}

}  // namespace
}  // namespace telvaro
