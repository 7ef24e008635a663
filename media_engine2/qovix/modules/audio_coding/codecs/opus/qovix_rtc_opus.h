#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_QOVIX_RTC_OPUS_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_QOVIX_RTC_OPUS_H_

// A small handle interface over libopus for the Opus encoder and decoder
// classes: it owns the library state, tracks discontinuous transmission (DTX)
// on both sides and answers packet questions from the table-of-contents byte.
// Durations are counted at 48 kHz. Every function taking a handle answers -1
// for a null handle; the control functions answer libopus' result (0 on
// success).
// Thread: one at a time per handle.

#include <cstddef>
#include <cstdint>

namespace webrtc {

struct QovixRtcOpusEncInst;
struct QovixRtcOpusDecInst;

// Largest input per encode call and largest output per decode call, in
// samples per channel (60 ms and 120 ms at 48 kHz).
constexpr int kQovixOpusMaxEncodeSamples = 2880;
constexpr int kQovixOpusMaxDecodeSamples = 5760;

// `application` 0 is VoIP, 1 general audio. -1 (nothing allocated, *inst
// untouched) for another application, a null `inst` or a library error.
int16_t QovixRtcOpus_EncoderCreate(QovixRtcOpusEncInst** inst, int32_t sample_rate, size_t channels,
                                   int32_t application);
int16_t QovixRtcOpus_EncoderFree(QovixRtcOpusEncInst* inst);

// Encodes `samples` samples per channel (at most 2880) into at most
// `capacity` bytes. Answers the packet's length; 1 for the first
// table-of-contents-only packet of a DTX period and 0 for the following
// ones (nothing to send); -1 on error.
int QovixRtcOpus_Encode(QovixRtcOpusEncInst* inst, const int16_t* audio_in, size_t samples,
                        size_t capacity, uint8_t* encoded);

int16_t QovixRtcOpus_SetBitRate(QovixRtcOpusEncInst* inst, int32_t rate);
int16_t QovixRtcOpus_SetPacketLossRate(QovixRtcOpusEncInst* inst, int32_t loss_rate);
// Limits the coded bandwidth to what a player at `frequency_hz` uses.
int16_t QovixRtcOpus_SetMaxPlaybackRate(QovixRtcOpusEncInst* inst, int32_t frequency_hz);
int16_t QovixRtcOpus_EnableFec(QovixRtcOpusEncInst* inst);
int16_t QovixRtcOpus_DisableFec(QovixRtcOpusEncInst* inst);
// DTX works on voice: the signal type is forced to voice first.
int16_t QovixRtcOpus_EnableDtx(QovixRtcOpusEncInst* inst);
int16_t QovixRtcOpus_DisableDtx(QovixRtcOpusEncInst* inst);
int16_t QovixRtcOpus_SetComplexity(QovixRtcOpusEncInst* inst, int32_t complexity);
int16_t QovixRtcOpus_SetSignalType(QovixRtcOpusEncInst* inst, int32_t signal_type);

int16_t QovixRtcOpus_DecoderCreate(QovixRtcOpusDecInst** inst, int32_t sample_rate,
                                   size_t channels);
int16_t QovixRtcOpus_DecoderFree(QovixRtcOpusDecInst* inst);
size_t QovixRtcOpus_DecoderChannels(const QovixRtcOpusDecInst* inst);
// Resets the library state and leaves DTX.
int16_t QovixRtcOpus_DecoderInit(QovixRtcOpusDecInst* inst);

// The decode functions write at most `max_samples` samples in all (every
// channel counted, at most 5760 per channel) and answer the samples per
// channel written, or -1 on an error or a frame that does not fit.
// `audio_type` is 0 for speech and 2 for comfort noise (DTX). An empty
// payload conceals one frame.
int QovixRtcOpus_Decode(QovixRtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                        int16_t* decoded, size_t max_samples, int16_t* audio_type);
// Conceals `number_of_lost_frames` frames of the last decoded length (at
// most 5760 samples per channel).
int QovixRtcOpus_DecodePlc(QovixRtcOpusDecInst* inst, int16_t* decoded, size_t max_samples,
                           int number_of_lost_frames);
// Decodes the in-band FEC copy of the previous frame (one frame at the
// decoder's rate); 0 when there is none.
int QovixRtcOpus_DecodeFec(QovixRtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                           int16_t* decoded, size_t max_samples, int16_t* audio_type);

// 1 when the packet carries in-band FEC (LBRR) of the previous frame.
int QovixRtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes);
// Samples per channel of the packet, 0 when unknown or outside 120..5760.
int QovixRtcOpus_DurationEst(const QovixRtcOpusDecInst* inst, const uint8_t* payload,
                             size_t payload_length_bytes);
// Samples per channel of the FEC data, 0 when none or outside 480..5760.
int QovixRtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_CODECS_OPUS_QOVIX_RTC_OPUS_H_
