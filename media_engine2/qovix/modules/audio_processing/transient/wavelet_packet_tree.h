#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_WAVELET_PACKET_TREE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_WAVELET_PACKET_TREE_H_

#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/common_audio/fir_filter.h"

namespace webrtc {

// One node of a wavelet packet tree: the absolute values of its parent's data
// filtered by the node's filter and decimated by two.
class WaveletPacketNode {
 public:
  WaveletPacketNode(const float* coefficients, size_t coefficients_length, size_t length);

  // Filters `parent` (twice this node's length) into the node. -1, with the
  // node unchanged, for a null parent or another length.
  int Update(const float* parent, size_t parent_length);
  // Copies `data` when `length` equals the node's length; else -1.
  int SetData(const float* data, size_t length);

  const float* data() const { return data_.data(); }
  size_t length() const { return length_; }

 private:
  size_t length_;
  // 2 x length + 1 floats: the filtered parent, then the kept samples.
  std::vector<float> data_;
  std::unique_ptr<FirFilter> filter_;
};

// A full binary tree of `levels` decompositions of a chunk of `data_length`
// samples: node 1 is the root, the children of node k are 2k (low-pass) and
// 2k + 1 (high-pass).
// Thread: one at a time.
class WaveletPacketTree {
 public:
  // Null when the data length is not a multiple of 2^levels, or a filter is
  // missing.
  static std::unique_ptr<WaveletPacketTree> Create(size_t data_length, size_t levels,
                                                   const float* low_pass, const float* high_pass,
                                                   size_t coefficients_length);

  // Decomposes `data`; -1 for a null pointer or a length other than the
  // tree's.
  int Update(const float* data, size_t length);
  // Null for a level outside 0..levels or an index outside 0..2^level - 1.
  const WaveletPacketNode* NodeAt(int level, int index) const;

  size_t data_length() const { return data_length_; }
  size_t levels() const { return levels_; }

 private:
  WaveletPacketTree(size_t data_length, size_t levels);

  size_t data_length_;
  size_t levels_;
  // Index 0 stays empty so that the children of k are 2k and 2k + 1.
  std::vector<std::unique_ptr<WaveletPacketNode>> nodes_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_WAVELET_PACKET_TREE_H_
