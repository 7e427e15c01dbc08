// The x86-64 register description gdb is given on processors whose extended
// state gdb 13 cannot write back (see dap_debugger.h). It names the general,
// x87 and SSE registers, which the plain ptrace register calls cover; the
// wider vector state is left out, which no program of ours keeps live across
// a stop at a source line (the debug build is -O0).
#include <fstream>
#include <sstream>
#include <string>

#include "dap_debugger.h"

namespace quib::dap {

namespace {

bool cpuHasAmxTiles() {
#if defined(__x86_64__) && defined(__linux__)
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    return (line + " ").find(" amx_tile ") != std::string::npos;
  }
#endif
  return false;
}

struct Reg {
  std::string name;
  int bits;
  const char *type;
  const char *group;
};

std::string featureRegs(const std::vector<Reg> &regs, int &number) {
  std::ostringstream out;
  for (const Reg &r : regs) {
    out << "    <reg name=\"" << r.name << "\" bitsize=\"" << r.bits << "\" type=\"" << r.type << "\" regnum=\""
        << number++ << "\"";
    if (r.group != nullptr) out << " group=\"" << r.group << "\"";
    out << "/>\n";
  }
  return out.str();
}

std::string description() {
  // The order is gdb's amd64 register numbering: general registers, rip,
  // eflags, segments, x87, then SSE and orig_rax.
  std::vector<Reg> core;
  for (const char *n : {"rax", "rbx", "rcx", "rdx", "rsi", "rdi"}) core.push_back({n, 64, "int64", nullptr});
  core.push_back({"rbp", 64, "data_ptr", nullptr});
  core.push_back({"rsp", 64, "data_ptr", nullptr});
  for (int i = 8; i < 16; i++) core.push_back({"r" + std::to_string(i), 64, "int64", nullptr});
  core.push_back({"rip", 64, "code_ptr", nullptr});
  core.push_back({"eflags", 32, "int32", nullptr});
  for (const char *n : {"cs", "ss", "ds", "es", "fs", "gs"}) core.push_back({n, 32, "int32", nullptr});
  for (int i = 0; i < 8; i++) core.push_back({"st" + std::to_string(i), 80, "i387_ext", nullptr});
  for (const char *n : {"fctrl", "fstat", "ftag", "fiseg", "fioff", "foseg", "fooff", "fop"})
    core.push_back({n, 32, "int", "float"});
  std::vector<Reg> sse;
  for (int i = 0; i < 16; i++) sse.push_back({"xmm" + std::to_string(i), 128, "vec128", nullptr});
  sse.push_back({"mxcsr", 32, "int32", "vector"});
  int number = 0;
  std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
      "  <architecture>i386:x86-64</architecture>\n  <osabi>GNU/Linux</osabi>\n"
      "  <feature name=\"org.gnu.gdb.i386.core\">\n";
  text += featureRegs(core, number);
  text +=
      "  </feature>\n  <feature name=\"org.gnu.gdb.i386.sse\">\n"
      "    <vector id=\"v4f\" type=\"ieee_single\" count=\"4\"/>\n"
      "    <vector id=\"v2d\" type=\"ieee_double\" count=\"2\"/>\n"
      "    <vector id=\"v16i8\" type=\"int8\" count=\"16\"/>\n"
      "    <vector id=\"v8i16\" type=\"int16\" count=\"8\"/>\n"
      "    <vector id=\"v4i32\" type=\"int32\" count=\"4\"/>\n"
      "    <vector id=\"v2i64\" type=\"int64\" count=\"2\"/>\n"
      "    <union id=\"vec128\">\n"
      "      <field name=\"v4_float\" type=\"v4f\"/>\n      <field name=\"v2_double\" type=\"v2d\"/>\n"
      "      <field name=\"v16_int8\" type=\"v16i8\"/>\n      <field name=\"v8_int16\" type=\"v8i16\"/>\n"
      "      <field name=\"v4_int32\" type=\"v4i32\"/>\n      <field name=\"v2_int64\" type=\"v2i64\"/>\n"
      "      <field name=\"uint128\" type=\"uint128\"/>\n    </union>\n";
  text += featureRegs(sse, number);
  text += "  </feature>\n  <feature name=\"org.gnu.gdb.i386.linux\">\n";
  text += featureRegs({{"orig_rax", 64, "int", nullptr}}, number);
  text += "  </feature>\n</target>\n";
  return text;
}

}  // namespace

bool writePlainRegisterDescription(const std::string &path) {
  // gdb reads the file name to the end of its command line.
  if (!cpuHasAmxTiles() || path.find_first_of("\r\n") != std::string::npos) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << description();
  return static_cast<bool>(out.flush());
}

}  // namespace quib::dap
