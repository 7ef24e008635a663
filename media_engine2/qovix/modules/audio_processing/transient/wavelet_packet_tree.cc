#include "media_engine2/qovix/modules/audio_processing/transient/wavelet_packet_tree.h"

#include <cmath>
#include <cstring>

namespace webrtc {

WaveletPacketNode::WaveletPacketNode(const float* coefficients, size_t coefficients_length,
                                     size_t length)
    : length_(length),
      data_(2 * length + 1, 0.0f),
      filter_(CreateFirFilter(coefficients, coefficients_length, 2 * length + 1)) {}

int WaveletPacketNode::Update(const float* parent, size_t parent_length) {
  if (parent == nullptr || parent_length != 2 * length_ || filter_ == nullptr) return -1;
  filter_->Filter(parent, parent_length, data_.data());
  // Decimate by two keeping the odd samples, in place: sample i moves from
  // 2i + 1, which is never below i, so nothing is overwritten before it is read.
  for (size_t i = 0; i < length_; ++i) data_[i] = std::fabs(data_[2 * i + 1]);
  return 0;
}

int WaveletPacketNode::SetData(const float* data, size_t length) {
  if (data == nullptr || length != length_) return -1;
  std::memcpy(data_.data(), data, length * sizeof(float));
  return 0;
}

WaveletPacketTree::WaveletPacketTree(size_t data_length, size_t levels)
    : data_length_(data_length), levels_(levels), nodes_((size_t{1} << (levels + 1))) {}

std::unique_ptr<WaveletPacketTree> WaveletPacketTree::Create(size_t data_length, size_t levels,
                                                             const float* low_pass,
                                                             const float* high_pass,
                                                             size_t coefficients_length) {
  // Sixteen levels is far beyond any use; the bound keeps the shifts defined.
  if (levels > 16 || data_length == 0 || data_length % (size_t{1} << levels) != 0 ||
      low_pass == nullptr || high_pass == nullptr || coefficients_length == 0) {
    return nullptr;
  }
  std::unique_ptr<WaveletPacketTree> tree(new WaveletPacketTree(data_length, levels));
  static const float kIdentity = 1.0f;
  tree->nodes_[1] = std::make_unique<WaveletPacketNode>(&kIdentity, 1, data_length);
  for (size_t level = 1; level <= levels; ++level) {
    const size_t first = size_t{1} << level;
    const size_t length = data_length >> level;
    for (size_t k = first; k < 2 * first; k += 2) {
      tree->nodes_[k] = std::make_unique<WaveletPacketNode>(low_pass, coefficients_length, length);
      tree->nodes_[k + 1] =
          std::make_unique<WaveletPacketNode>(high_pass, coefficients_length, length);
    }
  }
  return tree;
}

int WaveletPacketTree::Update(const float* data, size_t length) {
  if (nodes_[1]->SetData(data, length) != 0) return -1;
  for (size_t level = 0; level < levels_; ++level) {
    const size_t first = size_t{1} << level;
    for (size_t k = first; k < 2 * first; ++k) {
      const WaveletPacketNode& parent = *nodes_[k];
      if (nodes_[2 * k]->Update(parent.data(), parent.length()) != 0 ||
          nodes_[2 * k + 1]->Update(parent.data(), parent.length()) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

const WaveletPacketNode* WaveletPacketTree::NodeAt(int level, int index) const {
  if (level < 0 || static_cast<size_t>(level) > levels_ || index < 0 || index >= (1 << level)) {
    return nullptr;
  }
  return nodes_[(size_t{1} << level) + static_cast<size_t>(index)].get();
}

}  // namespace webrtc
