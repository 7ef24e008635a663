package io.qovix.base.internal.voiceengine;

import java.io.ByteArrayOutputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Paths;

/** 16-bit PCM WAV files of the audio stand-ins. */
final class WavFile {
  final int sampleRate;
  final int channels;
  final byte[] pcm;

  private WavFile(int sampleRate, int channels, byte[] pcm) {
    this.sampleRate = sampleRate;
    this.channels = channels;
    this.pcm = pcm;
  }

  /** The "fmt " facts and "data" bytes of a 16-bit PCM file. */
  static WavFile read(String path) throws IOException {
    ByteBuffer bytes = ByteBuffer.wrap(Files.readAllBytes(Paths.get(path)));
    bytes.order(ByteOrder.LITTLE_ENDIAN);
    if (bytes.remaining() < 12 || bytes.getInt(0) != 0x46464952 || bytes.getInt(8) != 0x45564157) {
      throw new IOException("not a WAV file: " + path);
    }
    int at = 12;
    int rate = 0;
    int channels = 0;
    while (at + 8 <= bytes.limit()) {
      int id = bytes.getInt(at);
      long size = bytes.getInt(at + 4) & 0xffffffffL;
      int body = at + 8;
      long end = Math.min(body + size, bytes.limit());
      if (id == 0x20746d66 && size >= 16) {  // "fmt "
        channels = bytes.getShort(body + 2);
        rate = bytes.getInt(body + 4);
      } else if (id == 0x61746164) {  // "data"
        byte[] pcm = new byte[(int) (end - body)];
        bytes.position(body);
        bytes.get(pcm);
        return new WavFile(rate, channels, pcm);
      }
      at = (int) (end + (size & 1));
    }
    throw new IOException("no data chunk: " + path);
  }

  static void write(String path, int sampleRate, int channels, ByteArrayOutputStream pcm)
      throws IOException {
    int dataSize = pcm.size();
    ByteBuffer header = ByteBuffer.allocate(44).order(ByteOrder.LITTLE_ENDIAN);
    header.putInt(0x46464952).putInt(36 + dataSize).putInt(0x45564157);
    header.putInt(0x20746d66).putInt(16).putShort((short) 1).putShort((short) channels);
    header.putInt(sampleRate).putInt(sampleRate * channels * 2);
    header.putShort((short) (channels * 2)).putShort((short) 16);
    header.putInt(0x61746164).putInt(dataSize);
    try (FileOutputStream out = new FileOutputStream(path)) {
      out.write(header.array());
      pcm.writeTo(out);
    }
  }
}
