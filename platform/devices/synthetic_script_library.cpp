// The scripts of the simulated scene. Rooms, cameras and sensor models differ between them on
// purpose; people enter and leave out of view, and most of them pause somewhere on the way.
// Headings: 0 faces away from the sensor (+z), pi faces it, pi/2 faces +x.
#include <numbers>

#include "platform/devices/synthetic_script.h"

namespace telvaro {
namespace {

constexpr double kFacing = std::numbers::pi;  // toward the sensor
constexpr double kLeft = -std::numbers::pi / 2;

// A door in the office's back wall opens, a person comes in through it, stands, and leaves
// out of view; the door closes behind them and stays closed.
constexpr PathPoint kDoorWalk[] = {
    {0.0, 1.5, 7.0},  {3.0, 1.5, 7.0},           {4.0, 0.85, 5.8},  {5.4, 0.8, 4.1},
    {7.0, -0.6, 2.8}, {9.0, -0.6, 2.8, kFacing}, {10.8, -2.0, 1.2},
};
constexpr ScriptPerson kDoorPeople[] = {{.path = kDoorWalk}};
constexpr ObjectKey kDoorSwing[] = {
    {0.0, {0.3, 5.0, 0.0, 0.0}},  {2.0, {0.3, 5.0, 0.0, 0.0}},  {3.4, {0.3, 5.0, 0.0, 1.6}},
    {11.0, {0.3, 5.0, 0.0, 1.6}}, {12.6, {0.3, 5.0, 0.0, 0.0}},
};
constexpr ScriptObject kDoorObjects[] = {{ObjectKind::Door, Surface::Matte, kDoorSwing}};

// A person walks up to a chair, pushes it 1.5 m aside and leaves; the chair stays.
constexpr PathPoint kChairWalk[] = {{0.5, 2.7, 2.1},  {2.2, 0.75, 2.5}, {3.0, 0.75, 2.5, kLeft},
                                    {5.5, -0.8, 2.5}, {6.5, -0.8, 2.5}, {7.5, 0.6, 1.9},
                                    {9.3, 2.5, 1.8}};
constexpr PostureSpan kChairPushing[] = {{2.4, 6.0, 0.6, 0.6}};  // hands on the backrest
constexpr ScriptPerson kChairPeople[] = {{.path = kChairWalk, .carry = kChairPushing}};
constexpr ObjectKey kChairPush[] = {{3.0, {0.2, 2.5, 0.0, kFacing}},
                                    {5.5, {-1.35, 2.5, 0.0, kFacing + 0.3}}};
constexpr ScriptObject kChairObjects[] = {{ObjectKind::Chair, Surface::Matte, kChairPush}};

// A box slides in along the floor from the left and stops; later a person crosses the hall
// behind it.
constexpr PathPoint kBoxWalk[] = {{7.0, 3.7, 5.5}, {13.0, -3.7, 5.0}};
constexpr ScriptPerson kBoxPeople[] = {{.path = kBoxWalk}};
constexpr ObjectKey kBoxSlide[] = {
    {2.0, {-4.4, 3.2, 0.0, 0.0}},
    {4.6, {-0.7, 3.0, 0.0, 0.35}},
};
constexpr ScriptObject kBoxObjects[] = {{ObjectKind::Box, Surface::Matte, kBoxSlide}};

// A person carries a dark box in, bends to set it down on the floor and walks on.
constexpr PathPoint kCarryWalk[] = {
    {0.0, -2.0, 2.6}, {2.6, 0.2, 3.2}, {6.0, 0.2, 3.2}, {7.3, 1.0, 1.7}, {8.5, 2.0, 1.2}};
constexpr PostureSpan kCarrying[] = {{-1.0, 4.4}};
constexpr PostureSpan kSettingDown[] = {{2.6, 5.0, 0.8}};
constexpr ScriptPerson kCarryPeople[] = {
    {.path = kCarryWalk, .carry = kCarrying, .bend = kSettingDown}};
constexpr double kCarryYaw = 1.304;  // the heading of the walk in
constexpr ObjectKey kCarriedBox[] = {
    {0.0, {-1.634, 2.7, 0.9, kCarryYaw}},
    {2.6, {0.566, 3.3, 0.9, kCarryYaw}},
    {4.0, {0.634, 3.318, 0.0, kCarryYaw}},
};
constexpr ScriptObject kCarryObjects[] = {{ObjectKind::Box, Surface::Dark, kCarriedBox}};

// A person seated from the start gets up, walks over, waits, comes back and sits down again.
constexpr PathPoint kSitWalk[] = {
    {0.0, -0.4, 2.72, kFacing}, {5.0, -0.4, 2.72}, {6.0, -0.4, 2.3},           {8.2, 0.6, 4.2},
    {10.5, 0.6, 4.2, kFacing},  {12.6, -0.4, 2.3}, {13.0, -0.4, 2.3, kFacing}, {13.8, -0.4, 2.72},
};
constexpr PostureSpan kSeated[] = {{-2.0, 6.2, 1.2}, {12.8, 40.0, 1.2}};
constexpr ScriptPerson kSitPeople[] = {{.path = kSitWalk, .sit = kSeated}};
constexpr ObjectKey kSitChairStays[] = {{0.0, {-0.4, 2.6, 0.0, kFacing}}};
constexpr ScriptObject kSitObjects[] = {{ObjectKind::Chair, Surface::Dark, kSitChairStays}};

// Three people standing from the first frame to the last, one in dark clothes.
constexpr PathPoint kStillA[] = {{0.0, -1.0, 2.6, kFacing + 0.3}};
constexpr PathPoint kStillB[] = {{0.0, 0.9, 4.0, 2.2}};
constexpr PathPoint kStillC[] = {{0.0, 2.2, 6.3, kFacing}};
constexpr ScriptPerson kStillPeople[] = {
    {.path = kStillA}, {.clothes = Surface::Dark, .path = kStillB}, {.path = kStillC}};

// Two people walk in side by side, shoulders touching, turn toward the sensor, wait, and
// leave together toward the front; the one on the left in dark clothes.
constexpr PathPoint kSideRight[] = {{0.0, 3.6, 5.535},
                                    {3.0, 0.365, 5.535},
                                    {5.8, -0.235, 2.2},
                                    {8.8, -0.235, 2.2, kFacing},
                                    {11.1, -2.394, 1.416}};
constexpr PathPoint kSideLeft[] = {{0.0, 3.6, 5.065},
                                   {3.0, 0.835, 5.065},
                                   {5.8, 0.235, 2.2},
                                   {8.8, 0.235, 2.2, kFacing},
                                   {11.1, -2.206, 0.984}};
constexpr ScriptPerson kSidePeople[] = {
    {.girth = 1.0, .path = kSideRight},
    {.girth = 1.0, .clothes = Surface::Dark, .path = kSideLeft}};

// An adult and a child of 1.05 m; the child moves about while the adult waits.
constexpr PathPoint kChildAdult[] = {
    {0.0, 1.9, 3.1}, {1.5, 0.9, 3.8}, {11.5, 0.9, 3.8, kFacing}, {13.2, 1.9, 3.2}};
constexpr PathPoint kChildWalk[] = {
    {0.5, 2.0, 1.5},  {3.0, -0.3, 2.3}, {5.5, -0.3, 2.3, kFacing}, {7.2, -1.0, 3.4},
    {9.0, -1.0, 3.4}, {10.3, 0.3, 3.0}, {12.0, 0.3, 3.0, kFacing}, {14.0, -1.5, 1.5}};
constexpr ScriptPerson kChildPeople[] = {{.path = kChildAdult},
                                         {.height = 1.05, .girth = 0.9, .path = kChildWalk}};

// One person steps up to 0.6 m from the sensor, another walks to 6 m away.
constexpr PathPoint kNearWalk[] = {
    {0.0, -1.2, 0.75},
    {1.2, -0.2, 0.6},
    {9.0, -0.2, 0.6, kFacing},
    {10.3, 1.1, 0.9},
};
constexpr PathPoint kFarWalk[] = {
    {0.0, -3.7, 6.5}, {4.5, 1.6, 6.3}, {10.5, 1.6, 6.3, kFacing}, {13.5, 3.7, 6.5}};
constexpr ScriptPerson kNearFarPeople[] = {{.path = kNearWalk}, {.path = kFarWalk}};

// Five people seen from high up: three walk in a row from the back and part at the front,
// one crosses their line after them, one waits and then walks to the back and waits there.
constexpr PathPoint kRowFirst[] = {{0.0, -2.6, 6.1}, {5.7, 2.0, 2.2}, {7.6, 3.7, 1.4}};
constexpr PathPoint kRowSecond[] = {{0.0, -3.32, 6.71}, {6.6, 2.0, 2.2}, {8.5, 3.7, 2.2}};
constexpr PathPoint kRowThird[] = {{0.0, -3.7, 7.03}, {7.5, 2.0, 2.2}, {9.4, 3.7, 3.0}};
constexpr PathPoint kCrossing[] = {{3.8, 3.7, 3.65}, {10.8, -3.7, 3.65}};
constexpr PathPoint kWaiting[] = {
    {0.0, -2.0, 2.7, kFacing},
    {10.0, -2.0, 2.7},
    {14.0, 0.4, 6.3},
    {14.5, 0.4, 6.3, kFacing},
};
constexpr ScriptPerson kCrowdPeople[] = {
    {.path = kRowFirst}, {.path = kRowSecond}, {.clothes = Surface::Dark, .path = kRowThird},
    {.path = kCrossing}, {.path = kWaiting},
};

// A person walks in, waves for six seconds under a sensor that looks up at the ceiling, waits
// and leaves.
constexpr PathPoint kWaveWalk[] = {
    {0.0, -2.2, 2.6},
    {1.9, 0.1, 2.4},
    {12.0, 0.1, 2.4, kFacing},
    {14.0, 2.4, 2.8},
};
constexpr PostureSpan kWaving[] = {{3.0, 9.5}};
constexpr ScriptPerson kWavePeople[] = {{.path = kWaveWalk, .wave = kWaving}};

// Four people seen from low down walk past each other in lanes at different depths, change
// lanes and pass again, so that each pair crosses in the image, most of them more than once,
// the nearer hiding the farther: one walks the near lane and then the far one and back, one in
// dark clothes the other way round, one waits in the middle and then walks to the back and
// across it, one cuts diagonally to the front and comes back across everyone, close by.
constexpr PathPoint kCrossNearFar[] = {{0.0, -2.4, 2.8},  {4.0, 1.6, 2.8},   {6.0, 1.0, 4.9},
                                       {10.0, -2.6, 4.9}, {11.8, -1.9, 2.9}, {15.8, 2.6, 2.9}};
constexpr PathPoint kCrossFarNear[] = {
    {0.0, 3.4, 5.0},           {4.6, -2.0, 5.0}, {6.6, -1.8, 2.7}, {9.4, 1.4, 2.7},
    {10.4, 1.4, 2.7, kFacing}, {11.4, 0.8, 3.9}, {16.5, -3.6, 4.4}};
constexpr PathPoint kCrossWaiting[] = {{0.0, -0.9, 3.6, kFacing},
                                       {7.5, -0.9, 3.6},
                                       {10.5, 2.6, 6.2},
                                       {11.5, 2.6, 6.2},
                                       {17.5, -2.8, 6.4}};
constexpr PathPoint kCrossDiagonal[] = {
    {1.5, -3.2, 6.0}, {7.5, 2.4, 2.0}, {10.5, 2.4, 2.0}, {15.5, -2.4, 2.0}};
constexpr ScriptPerson kCrossPeople[] = {
    {.path = kCrossNearFar},
    {.clothes = Surface::Dark, .path = kCrossFarNear},
    {.path = kCrossWaiting},
    {.path = kCrossDiagonal},
};

constexpr SensorModel kTof = SensorModel::TimeOfFlight;
constexpr SensorModel kSl = SensorModel::StructuredLight;

const ScriptDefinition kDoor{16.0, OfficeRoom,  {70.0, 2.1, 18.0, 0.0},
                             kSl,  kDoorPeople, kDoorObjects};
const ScriptDefinition kChair{20.0, LivingRoom,   {58.0, 1.2, 8.0, 0.0},
                              kTof, kChairPeople, kChairObjects};
const ScriptDefinition kBox{15.0, HallRoom, {62.0, 0.9, 2.0, 4.0}, kTof, kBoxPeople, kBoxObjects};
const ScriptDefinition kCarry{16.0, OfficeRoom,   {58.0, 1.5, 12.0, 0.0},
                              kSl,  kCarryPeople, kCarryObjects};
const ScriptDefinition kSit{20.0, LivingRoom, {66.0, 1.6, 15.0, 0.0}, kSl, kSitPeople, kSitObjects};
const ScriptDefinition kStill{20.0, HallRoom, {70.0, 2.0, 14.0, 0.0}, kSl, kStillPeople, {}};
const ScriptDefinition kSideBySide{16.0, HallRoom, {55.0, 1.1, 4.0, 0.0}, kSl, kSidePeople, {}};
const ScriptDefinition kChild{16.0, OfficeRoom, {58.0, 0.8, 0.0, 0.0}, kTof, kChildPeople, {}};
const ScriptDefinition kNearFar{16.0, HallRoom, {58.0, 1.3, 5.0, 0.0}, kSl, kNearFarPeople, {}};
const ScriptDefinition kCrowd{20.0, HallRoom, {70.0, 2.5, 28.0, 0.0}, kTof, kCrowdPeople, {}};
const ScriptDefinition kWave{15.0, LivingRoom, {58.0, 0.7, -12.0, 0.0}, kSl, kWavePeople, {}};
const ScriptDefinition kCross{18.0, HallRoom, {62.0, 1.3, 6.0, 0.0}, kSl, kCrossPeople, {}};

}  // namespace

const ScriptDefinition& ScriptOf(SceneScript scene) {
  switch (scene) {
    case SceneScript::Door:
      return kDoor;
    case SceneScript::Chair:
      return kChair;
    case SceneScript::Box:
      return kBox;
    case SceneScript::Carry:
      return kCarry;
    case SceneScript::Sit:
      return kSit;
    case SceneScript::Still:
      return kStill;
    case SceneScript::SideBySide:
      return kSideBySide;
    case SceneScript::Child:
      return kChild;
    case SceneScript::NearFar:
      return kNearFar;
    case SceneScript::Crowd:
      return kCrowd;
    case SceneScript::Cross:
      return kCross;
    case SceneScript::Wave:
    case SceneScript::Walk:  // has no script; callers ask only for the others
      break;
  }
  return kWave;
}

}  // namespace telvaro
