#include "sek_sdk/src/facilities/tools/minidump_sources.h"

#include <dlfcn.h>
#include <elf.h>
#include <gnu/libc-version.h>
#include <link.h>
#include <stdio.h>
#include <sys/auxv.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace util {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(MinidumpSourcesTest, MapsLines) {
  struct Case {
    const char* line;
    bool ok;
    uint64_t start, end, offset;
    bool executable;
    const char* name;  // null: unnamed
  } cases[] = {
      {"55d0c0a00000-55d0c0a2b000 r-xp 00004000 fd:01 1234   /usr/bin/app", true, 0x55d0c0a00000,
       0x55d0c0a2b000, 0x4000, true, "/usr/bin/app"},
      {"7ffd1000-7ffd3000 rw-p 00000000 00:00 0          [stack]", true, 0x7ffd1000, 0x7ffd3000, 0,
       false, nullptr},
      {"7f00-7f10 r--s 0 00:00 0 /dev/shm/a b (deleted)", true, 0x7f00, 0x7f10, 0, false,
       "/dev/shm/a b (deleted)"},
      {"7ffff7fc1000-7ffff7fc3000 r-xp 00000000 00:00 0 [vdso]", true, 0x7ffff7fc1000,
       0x7ffff7fc3000, 0, true, nullptr},
      // Malformed: no offset, end below start, a missing blank, too many digits, empty.
      {"1000-2000 r-xp", false, 0, 0, 0, false, nullptr},
      {"2000-1000 r-xp 0 ", false, 0, 0, 0, false, nullptr},
      {"1000-2000r-xp 0 ", false, 0, 0, 0, false, nullptr},
      {"10000000000000000-2000 r-xp 0 ", false, 0, 0, 0, false, nullptr},
      {"1000-2000 rx 0 /a", false, 0, 0, 0, false, nullptr},
      {"", false, 0, 0, 0, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    MapsLine line;
    ASSERT_EQ(parseMapsLine(c.line, strlen(c.line), &line), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(line.start, c.start);
    EXPECT_EQ(line.end, c.end);
    EXPECT_EQ(line.offset, c.offset);
    EXPECT_EQ(line.executable, c.executable);
    if (c.name == nullptr) {
      EXPECT_EQ(line.name, nullptr);
    } else {
      EXPECT_EQ(std::string(line.name, line.nameLength), c.name);
    }
  }
}

TEST(MinidumpSourcesTest, AuxVectorKeepsKnownTypesUntilTheEnd) {
  // Pairs of the process's own word size, as its kernel writes them.
  std::vector<uintptr_t> words = {9, 0x1234, 99, 5, 33, 0x7fff0000, 3, 0x40, 0, 0, 5, 7};
  std::string bytes(reinterpret_cast<const char*>(words.data()), words.size() * sizeof(uintptr_t));
  AuxValues values;
  EXPECT_EQ(parseAuxVector(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &values),
            3);
  EXPECT_TRUE(values.present[kAuxEntry]);
  EXPECT_EQ(values.value[kAuxEntry], 0x1234u);
  EXPECT_EQ(values.value[kAuxVdso], 0x7fff0000u);
  EXPECT_EQ(values.value[kAuxProgramHeaders], 0x40u);
  // Type 5 came after the terminator.
  EXPECT_FALSE(values.present[kAuxProgramHeaderCount]);
  // A pair cut short is not read.
  EXPECT_EQ(parseAuxVector(reinterpret_cast<const uint8_t*>(bytes.data()),
                           2 * sizeof(uintptr_t) - 1, &values),
            0);
  // The own process's vector has its entry point and program headers.
  std::string own = readFile("/proc/self/auxv");
  EXPECT_GE(parseAuxVector(reinterpret_cast<const uint8_t*>(own.data()), own.size(), &values), 5);
  EXPECT_EQ(values.value[kAuxProgramHeaders], getauxval(AT_PHDR));
}

// The build id of the running program as the loader sees it in memory.
std::string loadedBuildId() {
  std::string id;
  dl_iterate_phdr(
      [](struct dl_phdr_info* info, size_t, void* data) -> int {
        auto* out = static_cast<std::string*>(data);
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) continue;
          const char* at = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
          const char* end = at + segment.p_memsz;
          while (at + sizeof(ElfW(Nhdr)) <= end) {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const char* name = at + sizeof(*note);
            const char* desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 &&
                memcmp(name, "GNU", 4) == 0) {
              out->assign(desc, note->n_descsz);
              return 1;
            }
            at = desc + ((note->n_descsz + 3) & ~3u);
          }
        }
        return 1;  // the program is the first object
      },
      &id);
  return id;
}

TEST(MinidumpSourcesTest, BuildIdOfTheProgramFileMatchesTheLoadedOne) {
  std::string image = readFile("/proc/self/exe");
  ASSERT_GT(image.size(), 64u);
  std::string expected = loadedBuildId();
  ASSERT_FALSE(expected.empty()) << "the test program has no build id";
  uint8_t id[kMaxBuildIdBytes];
  size_t length =
      elfBuildId(reinterpret_cast<const uint8_t*>(image.data()), image.size(), id, sizeof(id));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(id), length), expected);
  // Too small a buffer, a cut image, a foreign class and no image at all.
  EXPECT_EQ(elfBuildId(reinterpret_cast<const uint8_t*>(image.data()), image.size(), id, 4), 0u);
  EXPECT_EQ(elfBuildId(reinterpret_cast<const uint8_t*>(image.data()), 63, id, sizeof(id)), 0u);
  std::string other = image.substr(0, 4096);
  other[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS32 : ELFCLASS64;
  EXPECT_EQ(
      elfBuildId(reinterpret_cast<const uint8_t*>(other.data()), other.size(), id, sizeof(id)), 0u);
  EXPECT_EQ(elfBuildId(nullptr, 0, id, sizeof(id)), 0u);
}

TEST(MinidumpSourcesTest, BuildIdFallsBackToFoldedText) {
  std::string image = readFile("/proc/self/exe");
  ElfW(Ehdr) header;
  ASSERT_GT(image.size(), sizeof(header));
  memcpy(&header, image.data(), sizeof(header));
  // Without program headers or a note section the id folds ".text".
  std::string stripped = image;
  ElfW(Ehdr) changed = header;
  changed.e_phnum = 0;
  memcpy(&stripped[0], &changed, sizeof(changed));
  for (uint16_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) section;
    memcpy(&section, image.data() + header.e_shoff + i * sizeof(section), sizeof(section));
    if (section.sh_type == SHT_NOTE) {
      section.sh_type = SHT_NULL;
      section.sh_name = 0;
      memcpy(&stripped[header.e_shoff + i * sizeof(section)], &section, sizeof(section));
    }
  }
  uint8_t id[kMaxBuildIdBytes];
  ASSERT_EQ(elfBuildId(reinterpret_cast<const uint8_t*>(stripped.data()), stripped.size(), id,
                       sizeof(id)),
            16u);
  EXPECT_NE(std::string(reinterpret_cast<char*>(id), 16), std::string(16, '\0'));
}

TEST(MinidumpSourcesTest, SharedObjectNameOfALibrary) {
  Dl_info info;
  // A function of the C library that no sanitizer wraps in the program.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&gnu_get_libc_version), &info), 0);
  std::string image = readFile(info.dli_fname);
  char name[64];
  ASSERT_TRUE(elfSharedObjectName(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                                  name, sizeof(name)))
      << info.dli_fname;
  EXPECT_STREQ(name, "libc.so.6");
  EXPECT_FALSE(
      elfSharedObjectName(reinterpret_cast<const uint8_t*>(image.data()), image.size(), name, 5));
  EXPECT_FALSE(elfSharedObjectName(reinterpret_cast<const uint8_t*>(image.data()), 4096, name,
                                   sizeof(name)));
  // A program has no shared-object name.
  std::string program = readFile("/proc/self/exe");
  EXPECT_FALSE(elfSharedObjectName(reinterpret_cast<const uint8_t*>(program.data()), program.size(),
                                   name, sizeof(name)));
}

TEST(MinidumpSourcesTest, StatusAndStatFields) {
  int64_t tgid = 0, ppid = 0;
  const char status[] = "Name:\tapp\nTgid:\t4321\nNgid:\t0\nPid:\t4330\nPPid:\t17\n";
  ASSERT_TRUE(parseStatusIds(status, strlen(status), &tgid, &ppid));
  EXPECT_EQ(tgid, 4321);
  EXPECT_EQ(ppid, 17);
  const char no_parent[] = "Tgid:\t4321\nPPid:\t\n";
  EXPECT_FALSE(parseStatusIds(no_parent, strlen(no_parent), &tgid, &ppid));

  // A command name with blanks and parentheses; fields 3..52 follow it.
  std::string stat = "77 (a) b) (c) S";
  for (int field = 4; field <= 52; ++field) stat += " " + std::to_string(field * 1000);
  stat += "\n";
  uint64_t start = 0, end = 0;
  ASSERT_TRUE(parseStatEnvironment(stat.data(), stat.size(), &start, &end));
  EXPECT_EQ(start, 50000u);
  EXPECT_EQ(end, 51000u);
  std::string cut = stat.substr(0, stat.find(" 50000"));
  EXPECT_FALSE(parseStatEnvironment(cut.data(), cut.size(), &start, &end));
  std::string own = readFile("/proc/self/stat");
  ASSERT_TRUE(parseStatEnvironment(own.data(), own.size(), &start, &end));
  EXPECT_LT(start, end);
}

}  // namespace
}  // namespace util
}  // namespace qovix
