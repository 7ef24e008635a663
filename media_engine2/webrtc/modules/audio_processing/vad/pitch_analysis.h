#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_ANALYSIS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_ANALYSIS_H_

// Pitch analysis of the gain control's voice activity detector: a 30 ms
// block at 16 kHz is brought to a 240-sample lower band at 8 kHz
// (`bandSplit`); `pitchAnalysis` then finds four pitch lags (8 kHz samples,
// one per 60-sample subframe) from a two-dimensional correlation surface of
// the decimated, perceptually weighted signal, and four pitch gains (0 to
// 0.45) by a Newton search on the energy of the pitch pre-filter's output.
//
//   BandSplitState split;            bandSplitInit(&split);
//   PitchAnalysisState pitch;        pitchAnalysisInit(&pitch);
//   double band[240], lags[4], gains[4];
//   bandSplit(block480, band, &split);
//   pitchAnalysis(band, &pitch, lags, gains);
//
// Double precision throughout unless noted; nothing allocates. The states
// are used by one thread at a time.

#include <cstddef>

namespace webrtc {

constexpr size_t kPitchFrameSize = 240;
constexpr size_t kPitchSubframes = 4;
constexpr size_t kPitchLookahead = 24;
constexpr size_t kPitchFilterBufferSize = 190;
constexpr size_t kPitchCorrelationLags = 65;
constexpr double kPitchMinLag = 20.0;
constexpr double kPitchMaxLag = 140.0;
constexpr double kPitchMaxGain = 0.45;

// Single-precision state of the 16 kHz to 8 kHz split.
struct BandSplitState {
  float hp_s0;
  float hp_s1;
  float upper[2];
  float lower[2];
};

// Memory of the pitch pre-filter (input plus output), with the lag and gain
// of the last subframe of the previous frame.
struct PitchFilterState {
  double buffer[kPitchFilterBufferSize];
  double damping[5];
  double last_lag;
  double last_gain;
};

struct WeightingFilterState {
  double input_history[kPitchFrameSize];
  double weighted_history[6];
  double whitened_history[6];
  double window[kPitchFrameSize];
};

struct PitchAnalysisState {
  double decimated_history[72];
  double decimator[5];
  double hp[2];
  double whitened_tail[kPitchLookahead];
  PitchFilterState filter;
  WeightingFilterState weighting;
};

void bandSplitInit(BandSplitState* state);
// 480 samples at 16 kHz in, 240 samples of the lower band at 8 kHz out.
void bandSplit(const float* input, double* lower_band, BandSplitState* state);

void pitchAnalysisInit(PitchAnalysisState* state);
// 240 samples of the lower band in; four lags in [20, 140] (equal in pairs)
// and four gains in [0, 0.45] out.
void pitchAnalysis(const double* input, PitchAnalysisState* state, double* lags, double* gains);

// The steps of `pitchAnalysis`, exposed for tests.

// Perceptual weighting and whitening of one 240-sample frame, by four
// order-6 LPC analyses (one per subframe).
void pitchWeightingFilter(const double* input, double* weighted, double* whitened,
                          WeightingFilterState* state);
// Order-6 pole-zero filter of `count` samples; `input` and `output` have six
// samples of history in front.
void pitchZeroPoleFilter(const double* input, const double* zeros, const double* poles,
                         size_t count, double* output);
// Normalised correlations of 60 decimated samples at `signal + 72` with the
// signal 8 to 72 samples earlier (index j is lag j + 8).
void pitchCorrelation(const double* signal, double* correlations);
// The lag search of `pitchAnalysis` on a weighted frame; `old_lag` and
// `old_gain` are those of the previous frame.
void pitchLagSearch(const double* weighted, double old_lag, double old_gain,
                    PitchAnalysisState* state, double* lags);
// The gain search on 264 whitened samples; `previous_gain` is the last gain
// of the previous frame. A frame without energy gives gains of 0.
void pitchGainSearch(const double* whitened, const double* lags, double previous_gain,
                     const PitchFilterState& state, double* gains);

// r[0..order]: autocorrelation of x[0..n-1].
void lpcAutoCorrelation(double* r, const double* x, size_t n, size_t order);
// a[0..order] (a[0] = 1) and reflection coefficients k[0..order-1] from
// r[0..order]; returns the final prediction error (0 when r[0] < 1e-10).
double levinsonDurbinDouble(double* a, double* k, const double* r, size_t order);

// The pitch pre-filter over the first 240 samples of `input`; updates the
// state.
void pitchPreFilter(const double* input, double* output, PitchFilterState* state,
                    const double* lags, const double* gains);
// The pre-filter over 264 samples with the output's derivatives by each of
// the four gains (4 x 264); the state is read only.
void pitchPreFilterGains(const double* input, double* output, double* derivatives,
                         const PitchFilterState& state, const double* lags, const double* gains);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_PITCH_ANALYSIS_H_
