// The framework's frame classes: a scene frame describes the scene analyzer's
// current label map. Filled by xnGetSceneMetaData, it refers to the node's
// data and owns none of it; AllocateLabels gives a frame labels of its own
// (for tools and tests that build frames without a sensor).
#pragma once

#include "framework/telvaro.h"

namespace xn {

class OutputMetaData {
 public:
  uint64_t Timestamp() const { return output_->timestamp; }
  uint32_t FrameID() const { return output_->frameId; }
  uint32_t DataSize() const { return output_->dataSize; }
  void SetTimestamp(uint64_t timestamp) { output_->timestamp = timestamp; }

 protected:
  explicit OutputMetaData(XnOutputMetaData* output) : output_(output) {}
  ~OutputMetaData() = default;

 private:
  XnOutputMetaData* output_;
};

class MapMetaData : public OutputMetaData {
 public:
  uint32_t XRes() const { return map_->xRes; }
  uint32_t YRes() const { return map_->yRes; }

 protected:
  explicit MapMetaData(XnMapMetaData* map) : OutputMetaData(&map->output), map_(map) {}
  ~MapMetaData() = default;

 private:
  XnMapMetaData* map_;
};

class SceneMetaData : public MapMetaData {
 public:
  SceneMetaData() : MapMetaData(&record_.map) { xnOSMemSet(&record_, 0, sizeof(record_)); }
  ~SceneMetaData() { xnOSFreeAligned(ownedLabels_); }
  SceneMetaData(const SceneMetaData&) = delete;
  SceneMetaData& operator=(const SceneMetaData&) = delete;

  // Row-major labels, XRes() * YRes() of them; null while empty.
  const uint16_t* Data() const { return record_.labels; }
  uint16_t operator()(uint32_t x, uint32_t y) const { return record_.labels[y * XRes() + x]; }

  // The record that xnGetSceneMetaData fills.
  XnSceneMetaData* GetUnderlying() { return &record_; }
  const XnSceneMetaData* GetUnderlying() const { return &record_; }

  // Gives the frame an all-zero map of its own, replacing any earlier one;
  // returns the writable labels, or null when the size overflows or memory
  // is short (the frame is then empty).
  uint16_t* AllocateLabels(uint32_t width, uint32_t height) {
    xnOSFreeAligned(ownedLabels_);
    ownedLabels_ = nullptr;
    record_.labels = nullptr;
    record_.map.xRes = 0;
    record_.map.yRes = 0;
    record_.map.output.dataSize = 0;
    const uint64_t bytes = uint64_t{width} * height * sizeof(uint16_t);
    if (bytes > UINT32_MAX) return nullptr;
    ownedLabels_ = static_cast<uint16_t*>(xnOSMallocAligned(bytes == 0 ? 1 : bytes, 64));
    if (ownedLabels_ == nullptr) return nullptr;
    xnOSMemSet(ownedLabels_, 0, bytes);
    record_.labels = ownedLabels_;
    record_.map.xRes = width;
    record_.map.yRes = height;
    record_.map.output.dataSize = static_cast<uint32_t>(bytes);
    return ownedLabels_;
  }

 private:
  XnSceneMetaData record_;
  uint16_t* ownedLabels_ = nullptr;
};

}  // namespace xn
