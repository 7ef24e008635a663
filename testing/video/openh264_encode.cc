// Encodes a moving test pattern with the OpenH264 encoder into an Annex B
// file: the OpenH264 peer of the H.264 parser tests (Debian's ffmpeg is built
// without it).
//   openh264_encode <width> <height> <frames> <output.h264>
#include <wels/codec_api.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s width height frames output.h264\n", argv[0]);
    return 2;
  }
  const int width = atoi(argv[1]);
  const int height = atoi(argv[2]);
  const int frames = atoi(argv[3]);
  if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0 || frames <= 0) return 2;
  FILE* out = fopen(argv[4], "wb");
  if (out == nullptr) return 1;

  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return 1;
  SEncParamBase param = {};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.fMaxFrameRate = 25;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = 300000;
  if (encoder->Initialize(&param) != 0) return 1;
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

  std::vector<unsigned char> picture(width * height * 3 / 2);
  int status = 0;
  for (int f = 0; f < frames && status == 0; ++f) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x)
        picture[y * width + x] = static_cast<unsigned char>(x + y + 4 * f);
    }
    for (size_t i = width * height; i < picture.size(); ++i) picture[i] = 128;
    SSourcePicture source = {};
    source.iColorFormat = videoFormatI420;
    source.iPicWidth = width;
    source.iPicHeight = height;
    source.iStride[0] = width;
    source.iStride[1] = source.iStride[2] = width / 2;
    source.pData[0] = picture.data();
    source.pData[1] = picture.data() + width * height;
    source.pData[2] = source.pData[1] + width * height / 4;
    source.uiTimeStamp = f * 40;
    SFrameBSInfo info = {};
    if (encoder->EncodeFrame(&source, &info) != cmResultSuccess) {
      status = 1;
      break;
    }
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      for (int n = 0; n < layer.iNalCount; ++n) size += layer.pNalLengthInByte[n];
      if (fwrite(layer.pBsBuf, 1, size, out) != size) status = 1;
    }
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  if (fclose(out) != 0) status = 1;
  return status;
}
