#include "media_engine2/webrtc/modules/audio_processing/vad/gmm_model_data.h"

namespace webrtc {
namespace {

constexpr size_t kDimension = 3;
constexpr size_t kComponents = 12;

constexpr double kNoiseLogWeights[kComponents] = {
    -10.9422832086193, -11.0847897513425, -13.6767587732187, -17.9789356118641,
    -14.2830169160894, -15.6500228061379, -18.3124990950113, -16.9979436177477,
    -11.2329424387828, -14.1311785780639, -14.7171861448585, -13.5963362781839};

constexpr double kNoiseMeans[kComponents * kDimension] = {
    -2.01386094766163, 169.702162045397, 74.1715804872181,  //
    -1.9468459177729,  142.398396732668, 164.186321157831,  //
    -2.29319297562437, 386.415425589868, 213.452215267125,  //
    -3.25487177070268, 1086.68712553616, 233.119949467419,  //
    -2.13159632447467, 4838.21702557717, 68.678616667374,   //
    -2.26171410780526, 4794.20193982422, 153.22251328645,   //
    -3.32166740703185, 4351.61135834358, 133.206448431316,  //
    -2.19290322814343, 3983.25506609408, 213.249167359934,  //
    -2.02898459255404, 7370.39893155007, 112.518527491926,  //
    -2.261502363995,   1548.96745196145, 149.717357868579,  //
    -2.0041766830179,  3824.34760310304, 107.438913004312,  //
    -2.30193040814533, 1439.53696546439, 70.4085275122649};

constexpr double kNoiseInverseCovariance0[kDimension * kDimension] = {
    7.36219567592941,    0.00483060785179861,   0.012333515149761,
    0.00483060785179861, 0.000165289507047817,  -0.000241490588169997,
    0.012333515149761,   -0.000241490588169997, 0.00659472060689382};

constexpr double kVoiceLogWeights[kComponents] = {
    -13.9789694361035, -11.9527720202104, -13.2396317929055, -10.9436815209238,
    -11.3440027478149, -11.2200721834504, -10.2537324043693, -16.0789861938302,
    -10.3394494048344, -18.3207938586818, -13.1186044948288, -9.52479998673554};

constexpr double kVoiceMeans[kComponents * kDimension] = {
    -2.15020241646536,  497.079062999877, 477.078119504505,  //
    -0.89209768002919,  592.064964199921, 181.045145941059,  //
    -1.29435784144398,  498.450293410611, 171.991263804064,  //
    -1.03925228397884,  499.511274321571, 105.838336539105,  //
    -1.29229047206129,  415.026762566707, 112.861119017125,  //
    -0.78874811459981,  448.739336688113, 189.784216956337,  //
    -0.877777402332642, 486.620285054533, 113.477708016491,  //
    -2.06465957063057,  633.385049870607, 232.758546796149,  //
    -0.698893789231685, 593.622051503385, 192.536982473203,  //
    -2.55901217508894,  1559.14919756205, 139.76998083557,   //
    -1.92070024165837,  487.983940444185, 102.745468128289,  //
    -0.729187507662854, 522.717685022855, 116.377942283991};

constexpr double kVoiceInverseCovariance0[kDimension * kDimension] = {
    1.83673825579513,      -0.000809791637570095, 0.00460106414365986,
    -0.000809791637570095, 0.000889351738394608,  -0.000980188953277734,
    0.00460106414365986,   -0.000980188953277734, 0.00138706060206582};

// Every component of a mixture with the inverse covariance of component 0.
struct RepeatedCovariances {
  double values[kComponents * kDimension * kDimension];
  explicit RepeatedCovariances(const double* first) {
    for (size_t k = 0; k < kComponents; ++k) {
      for (size_t i = 0; i < kDimension * kDimension; ++i)
        values[k * kDimension * kDimension + i] = first[i];
    }
  }
};

class BuiltInModels : public GmmModelData {
 public:
  BuiltInModels() : noise_(kNoiseInverseCovariance0), voice_(kVoiceInverseCovariance0) {}

  GmmModel NoiseModel() const override {
    return {kNoiseLogWeights, kNoiseMeans, noise_.values, kDimension, kComponents};
  }
  GmmModel VoiceModel() const override {
    return {kVoiceLogWeights, kVoiceMeans, voice_.values, kDimension, kComponents};
  }
  bool complete() const override { return false; }

 private:
  const RepeatedCovariances noise_;
  const RepeatedCovariances voice_;
};

}  // namespace

const GmmModelData& BuiltInGmmModelData() {
  static const BuiltInModels* const kModels = new BuiltInModels();
  return *kModels;
}

}  // namespace webrtc
