// Writes the VOC seed inputs of the voc_input and pcmstrip fuzz targets into
// each directory given, by the tests' VOC writer. fuzz/make-seeds runs it.
//
//   voc_seeds <directory>...
#include <cstdio>
#include <string>

#include "tests/support/voc_fixture.h"

namespace {

using voc_fixture::Voc;

// The name becomes the file's name in each directory, so two seeds must not share one.
struct Seed {
  const char* name;
  Voc voc;
};

// change runs last, over the defaults set here, so a lambda states only what differs. It must
// capture nothing, or it would not convert to this plain function pointer.
Voc with(void (*change)(Voc&)) {
  Voc voc;
  voc.samples = "\x40\x41";
  // By the model's formula the rate is 1000000 / (256 - 131) = 8000.
  voc.time_constant = 131;
  change(voc);
  return voc;
}

const Seed kSeeds[] = {
    {"good", with([](Voc& v) {
       v.samples = "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89";
       v.time_constant = 156;
     })},
    {"high_length_byte", with([](Voc& v) { v.block_length = 0x070004; })},
    {"packed", with([](Voc& v) {
       v.time_constant = 156;
       v.pack_type = 1;
     })},
    {"other_block", with([](Voc& v) {
       // A block of type 9 (new-style sound data) where type 1 must stand.
       v.block_type = 9;
       v.block_length = 12;
       v.time_constant = 0x44;
       v.pack_type = 0xAC;
       // The size is given because the text holds zero bytes; without it the string would end at
       // the first and be empty.
       v.samples = std::string("\0\0\x08\x01\0\0", 6);
       v.after = "";
     })},
    {"length_one", with([](Voc& v) {
       // The time constant and pack type alone take 2 bytes, so the model calls a length of 1
       // corrupt.
       v.block_length = 1;
       v.time_constant = 156;
       v.cut = 31;  // the time constant is the block's last byte
     })},
    {"cut_in_length", with([](Voc& v) { v.cut = 28; })},
    {"length_beyond_end", with([](Voc& v) {
       v.block_length = 255;
       v.time_constant = 156;
       v.samples = "\x80\x81";
       v.after = "";
     })},
    {"bad_signature", with([](Voc& v) {
       // Still 20 bytes long, so the fields after it keep their places.
       v.signature = std::string("Creative Voice Fil\0\x1A", 20);
       v.time_constant = 156;
       v.samples = "\x80\x81";
       v.after = "";
     })},
    {"empty_body", with([](Voc& v) {
       // 1000000 / (256 - 255) does not fit 16 bits: the model keeps 1000000 & 0xFFFF = 16960.
       v.time_constant = 255;
       v.samples = "";
       v.after = "";
     })},
    {"no_terminator", with([](Voc& v) { v.after = ""; })},
    {"terminator_then_junk", with([](Voc& v) { v.after = std::string("\0\xFF\x02", 3); })},
    {"continuation", with([](Voc& v) { v.after = std::string("\x02\x02\0\0\x42\x43\0", 7); })},
    {"continuation_to_end", with([](Voc& v) {
       v.after = voc_fixture::continuation("") + voc_fixture::continuation("\x44");
     })},
    {"continuation_cut_short", with([](Voc& v) { v.after = std::string("\x02\x05\0\0\x42", 5); })},
    {"silence_after_continuation", with([](Voc& v) {
       // Type 3 is neither a continuation nor a terminator, so the model refuses the whole file
       // despite the good continuation before it.
       v.after = voc_fixture::continuation("\x42") + std::string("\x03\x03\0\0\x10\0\x83\0", 8);
     })},
    {"second_sound_block",
     with([](Voc& v) { v.after = std::string("\x01\x03\0\0\x83\0\x44\0", 8); })},
};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    for (const Seed& seed : kSeeds) {
      const std::string path = std::string(argv[i]) + "/" + seed.name;
      if (!voc_fixture::write_file(path, voc_fixture::bytes(seed.voc))) {
        std::fprintf(stderr, "voc_seeds: cannot write %s\n", path.c_str());
        // The first failure ends the run; seeds already written stay.
        return 1;
      }
    }
  }
  return 0;
}
