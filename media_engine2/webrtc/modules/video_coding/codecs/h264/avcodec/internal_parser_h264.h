#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_INTERNAL_PARSER_H264_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_INTERNAL_PARSER_H264_H_

// The encoder-side H.264 stream parser and rewriter. The Q264 encoder runs
// every frame it encodes through it: the parser follows the reference pictures
// the way a decoder would (without decoding), works out which slices decode
// from complete references, and writes the frame out with our SEI messages
// (98 slice addresses, 99 reference ids, 100 key-frame payload, 101 frame
// payload), the input SEI units folded into one, every SPS cropped to the
// encoder's configured size, and four-byte start codes.
//
// Owned by one encoder and used only on that encoder's thread; no locks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_bitstream.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/h264_parameter_sets.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {
namespace h264_parser {

// Our own SEI payload types.
constexpr int kSeiSliceAddresses = 98;
constexpr int kSeiReferenceIds = 99;
constexpr int kSeiKeyFramePayload = 100;
constexpr int kSeiFramePayload = 101;

// Slice types as stored (coded value less 5 when 5 or more).
enum SliceType : uint32_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

// One memory management operation of a slice header.
struct MmcoEntry {
  uint32_t memory_management_control_operation = 0;
  uint32_t difference_of_pic_nums_minus1 = 0;
  uint32_t long_term_pic_num = 0;
  uint32_t long_term_frame_idx = 0;
  uint32_t max_long_term_frame_idx_plus1 = 0;
};

// A tracked picture.
struct RefPicture {
  bool long_term = false;
  // Bit k set: slice k (modulo 64) decodes from complete references.
  uint32_t mask_low = 0;
  uint32_t mask_high = 0;
  int32_t frame_num = -1;
  int32_t pic_num = -1;
  int32_t order_count = -1;
  int32_t long_term_frame_idx = -1;
  int32_t frame_id = -1;
  bool reference = false;
  void Reset() { *this = RefPicture(); }
  bool HasSlice(uint32_t slice) const {
    const uint32_t bit = slice % 64;
    return bit < 32 ? (mask_low >> bit) & 1u : (mask_high >> (bit - 32)) & 1u;
  }
};

struct SliceHeader {
  bool valid = false;
  uint32_t first_mb_in_slice = 0;
  uint32_t slice_type = 0;
  uint32_t pic_parameter_set_id = 0;
  uint32_t frame_num = 0;
  bool field_pic_flag = false;
  uint32_t idr_pic_id = 0;
  uint32_t pic_order_cnt_lsb = 0;
  int32_t delta_pic_order_cnt_bottom = 0;
  uint32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  bool num_ref_idx_active_override_flag = false;
  uint32_t num_ref_idx_l0_active = 0;
  uint32_t num_ref_idx_l1_active = 0;
  std::array<bool, 2> ref_pic_list_modification_flag{};
  // Entries in stream order, the terminating 3 included; `modification_count`
  // of each row are filled.
  std::array<std::array<uint32_t, 16>, 2> modification_of_pic_nums_idc{};
  std::array<std::array<uint32_t, 16>, 2> abs_diff_pic_num_minus1{};
  std::array<std::array<uint32_t, 16>, 2> long_term_pic_num{};
  std::array<int, 2> modification_count{};
  uint32_t luma_log2_weight_denom = 0;
  uint32_t chroma_log2_weight_denom = 0;
  std::array<std::array<int32_t, 16>, 2> luma_weight{};
  std::array<std::array<int32_t, 16>, 2> luma_offset{};
  std::array<std::array<std::array<int32_t, 2>, 16>, 2> chroma_weight{};
  std::array<std::array<std::array<int32_t, 2>, 16>, 2> chroma_offset{};
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<MmcoEntry> mmco;
  uint32_t cabac_init_idc = 0;
  int32_t slice_qp_delta = 0;
  uint32_t disable_deblocking_filter_idc = 0;
  int32_t slice_alpha_c0_offset = 0;
  int32_t slice_beta_offset = 0;
  uint32_t slice_group_change_cycle = 0;
  std::shared_ptr<SeqParameterSet> sps;
  std::shared_ptr<PicParameterSet> pps;
  bool idr_pic_flag = false;
  uint8_t nal_ref_idc = 0;
  bool non_reference = false;
  int32_t pic_order_cnt_msb = 0;
};

class InternalParserH264;

// The reference pictures held by a parser, as a decoder's picture buffer.
class RefPictureBuffer {
 public:
  static constexpr int kSlots = 17;
  static constexpr size_t kPoolSize = 32;

  explicit RefPictureBuffer(InternalParserH264* parser) : parser_(parser) {}

  void InsertReference(std::shared_ptr<RefPicture> picture);
  // Removes the first long-term reference of LongTermFrameIdx `long_term_key`
  // or short-term reference of frame_num `short_term_key` (-1 matches nothing).
  void RemoveReference(int32_t long_term_key, int32_t short_term_key);
  // Drops every reference (the parser state is reset by the parser).
  void Clear();
  // A record from the pool, or a new one; reset.
  std::shared_ptr<RefPicture> TakeRecord();

  const std::shared_ptr<RefPicture>& slot(int i) const { return slots_[i]; }
  int Count() const;
  int32_t prev_ref_frame_num() const { return prev_ref_frame_num_; }
  void set_prev_ref_frame_num(int32_t value) { prev_ref_frame_num_ = value; }
  size_t pool_size() const { return pool_.size(); }

 private:
  void RemoveAt(int index);
  void Recycle(std::shared_ptr<RefPicture> record);

  InternalParserH264* parser_;
  std::array<std::shared_ptr<RefPicture>, kSlots> slots_;
  std::vector<std::shared_ptr<RefPicture>> pool_;
  int32_t prev_ref_frame_num_ = -1;
};

class InternalParserH264 {
 public:
  InternalParserH264();
  InternalParserH264(const InternalParserH264&) = delete;
  InternalParserH264& operator=(const InternalParserH264&) = delete;

  // The encoder's configured size; the SPS cropping is rewritten to it.
  void SetTargetSize(int32_t width, int32_t height) {
    target_width_ = width;
    target_height_ = height;
  }
  // Parses one encoded frame (Annex-B): 0, -1 on failure, -2 when a slice
  // uses an unsupported feature.
  int ParseFrame(const uint8_t* data, size_t size);
  // slice_type of the first slice of the last parsed frame, 0 without one.
  uint32_t FirstSliceType() const;
  // Sets the key-frame (100) or frame (101) payload to a copy of the bytes.
  void SetSeiPayload(const uint8_t* data, size_t size, int payload_type);
  // Writes the rewritten frame into `destination` (of `capacity` bytes) and
  // returns its size; -1 when it does not fit (nothing is written past the
  // end; the frame is lost).
  int64_t CopyFrame(uint8_t* destination, size_t capacity, const uint8_t* source, size_t size,
                    int32_t frame_id);
  // Indexes the NAL units of `data`; 0 or -1.
  int BuildNaluIndex(const uint8_t* data, size_t size);
  const NaluIndex& nalu_index() const { return index_; }
  // The first per-slice reference id that is not -1; 0 without one.
  int32_t FirstReferenceId() const;
  // Drops all references and the picture-order state (encoder re-created).
  void ResetReferences();

  // The steps, public for tests.
  int ParseSliceHeader(SliceHeader* slice);
  bool CalcPicOrderCnt();
  bool BuildRefPicLists(int slice_index);
  int HandleFrameNumGap();
  void MarkReferences();
  void UpdateFrameNumWrap();
  void ProcessPicture(int32_t frame_id);

  const std::vector<std::shared_ptr<SliceHeader>>& slices() const { return slices_; }
  const SpsTable& sps_table() const { return sps_; }
  const PpsTable& pps_table() const { return pps_; }
  RefPictureBuffer& ref_buffer() { return *ref_buffer_; }
  const std::array<std::shared_ptr<RefPicture>, 16>& ref_list(int list) const {
    return list == 0 ? ref_list0_ : ref_list1_;
  }
  const std::shared_ptr<RefPicture>& current() const { return current_; }
  int32_t current_order_count() const { return current_ ? current_->order_count : -1; }
  const std::map<int, std::vector<uint8_t>>& sei_payloads() const { return sei_payloads_; }
  int32_t recovery_frame_cnt() const { return recovery_frame_cnt_; }
  const std::map<uint32_t, int32_t>& slice_addresses() const { return slice_addresses_; }
  const std::vector<int32_t>& reference_ids() const { return reference_ids_; }
  bool operation5() const { return operation5_; }

 private:
  friend class RefPictureBuffer;

  int ParseSei();
  void RefPicListReordering(SliceHeader* slice);
  void PredWeightTable(SliceHeader* slice);
  int DecRefPicMarking(SliceHeader* slice);
  bool InitRefPicLists();
  void Flush();
  bool CopyOneNalu(size_t position, const uint8_t* source, OutputWriter* out);

  NalUnit nalu_;
  SpsTable sps_;
  PpsTable pps_;
  std::unique_ptr<RefPictureBuffer> ref_buffer_;
  std::array<std::shared_ptr<RefPicture>, 16> ref_list0_;
  std::array<std::shared_ptr<RefPicture>, 16> ref_list1_;
  std::shared_ptr<RefPicture> current_;
  std::shared_ptr<SeqParameterSet> scratch_sps_;
  std::shared_ptr<PicParameterSet> scratch_pps_;
  std::vector<std::shared_ptr<SliceHeader>> slices_;

  // SEI state of the last parsed frame.
  std::map<int, std::vector<uint8_t>> sei_payloads_;
  int32_t recovery_frame_cnt_ = -1;
  bool first_reference_id_present_ = false;
  bool second_reference_id_present_ = false;
  int32_t first_reference_id_ = 0;
  int32_t second_reference_id_ = 0;
  std::map<uint32_t, int32_t> slice_addresses_;
  std::vector<uint8_t> key_frame_payload_;
  std::vector<uint8_t> frame_payload_;

  std::vector<int32_t> reference_ids_;
  std::vector<uint32_t> slice_types_;
  int32_t target_width_ = 0;
  int32_t target_height_ = 0;
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
  bool operation5_ = false;
  // Picture-order state.
  int32_t prev_pic_order_cnt_msb_ = 0;
  int32_t prev_pic_order_cnt_lsb_ = 0;
  int32_t frame_num_offset_ = 0;
  int32_t prev_frame_num_ = 0;
  int32_t prev_frame_num_offset_ = 0;
  bool all_headers_valid_ = true;
  uint32_t mask_low_ = 0;
  uint32_t mask_high_ = 0;
  uint8_t slice_count_ = 0;
  NaluIndex index_;
  // Scratch for writing.
  NalUnit write_nalu_;
  SeqParameterSet rewrite_sps_;
  rtc::Buffer escaped_;
  rtc::Buffer sei_nal_;
  std::vector<uint8_t> sei_messages_;
  std::vector<uint8_t> slice_address_payload_;
};

}  // namespace h264_parser
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_INTERNAL_PARSER_H264_H_
