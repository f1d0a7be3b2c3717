// Cycles per call of every inverse DCT and prediction kernel at every CPU level the machine has,
// for both reconstructions, in the manner of checkasm's bench mode: each kernel runs on a fixed
// set of inputs (the same for every level), many times over, and the time stamp counter is read
// around the whole loop; the loop's own work (copying the next block in) is measured alone and
// taken off. Time stamp cycles count at the processor's reference rate, whatever its boost.
//   kernel_speed [CALLS]   (default 200000 calls per kernel)
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#else
#include <chrono>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "include/m1v/decoder.h"
#include "recon/idct.h"
#include "recon/idct_standard.h"
#include "recon/kernels.h"

namespace {

#if defined(__x86_64__) || defined(__i386__)
uint64_t stamp() { return __rdtsc(); }
#else
// Elsewhere nanoseconds stand in for the counter.
uint64_t stamp() {
  return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}
#endif

constexpr int SETS = 64;  // inputs cycled through, so that no branch learns one
constexpr int PLANE = 1024;

struct Random {
  uint64_t state = 0x6D31766Eu;
  uint32_t next() {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return uint32_t(state >> 33);
  }
};

// Blocks as the block layer leaves them: dense (every coefficient), sparse (a few low ones).
std::vector<int16_t> blocks(bool dense, Random& random) {
  std::vector<int16_t> all(64 * SETS, 0);
  for (int s = 0; s < SETS; ++s) {
    int16_t* b = all.data() + 64 * s;
    if (dense) {
      for (int i = 0; i < 64; ++i) b[i] = int16_t(int(random.next() % 512) - 256);
    } else {
      b[0] = int16_t(int(random.next() % 2048) - 1024);
      for (int k = 0; k < 3; ++k) b[random.next() % 10] = int16_t(int(random.next() % 64) - 32);
    }
  }
  return all;
}

volatile int16_t sink;

// Cycles per call of f(block) over copies of the inputs, the copying taken off.
template <typename F>
double cyclesPerCall(const std::vector<int16_t>& inputs, long calls, F f) {
  alignas(32) int16_t work[64];
  const auto loop = [&](bool run) {
    const uint64_t start = stamp();
    for (long i = 0; i < calls; ++i) {
      std::memcpy(work, inputs.data() + 64 * (i % SETS), sizeof work);
      if (run) f(work);
      sink = work[i & 63];
    }
    return double(stamp() - start);
  };
  loop(true);  // warm
  double best = 1e30, copying = 1e30;
  for (int round = 0; round < 3; ++round) {
    best = std::min(best, loop(true));
    copying = std::min(copying, loop(false));
  }
  return (best - copying) / double(calls);
}

// Cycles per call of a prediction kernel at the SETS positions of the plane.
template <typename F>
double predictionCycles(long calls, F f) {
  const auto loop = [&] {
    const uint64_t start = stamp();
    for (long i = 0; i < calls; ++i) f(int(i % SETS));
    return double(stamp() - start);
  };
  loop();
  double best = 1e30;
  for (int round = 0; round < 3; ++round) best = std::min(best, loop());
  return best / double(calls);
}

struct Planes {
  std::vector<uint8_t> source, backward, destination;
  std::vector<int16_t> residuals;
  std::vector<int> offsets;  // of the source areas
};

Planes planes(Random& random) {
  Planes p;
  p.source.resize(PLANE * PLANE);
  p.backward.resize(PLANE * PLANE);
  p.destination.resize(PLANE * 64);
  for (uint8_t& v : p.source) v = uint8_t(random.next());
  for (uint8_t& v : p.backward) v = uint8_t(random.next());
  p.residuals.resize(64 * SETS);
  for (int16_t& v : p.residuals) v = int16_t(int(random.next() % 128) - 64);
  for (int s = 0; s < SETS; ++s)
    p.offsets.push_back(int(random.next() % (PLANE - 40)) * PLANE + int(random.next() % (PLANE - 40)));
  return p;
}

void benchLevel(m1v::Cpu cpu, bool standard, long calls, Planes& p, const std::vector<int16_t>& dense,
                const std::vector<int16_t>& sparse, std::vector<std::vector<double>>& table,
                std::vector<const char*>& names) {
  const m1v::InverseDctKernel idct = standard ? m1v::kernelsFor(m1v::Reconstruction::Standard, cpu).inverseDct
                                              : m1v::kernelsFor(m1v::Reconstruction::Report, cpu).inverseDct;
  const m1v::ReconstructionKernels* k = standard ? m1v::kernelTable(m1v::Reconstruction::Standard, cpu)
                                                 : m1v::kernelTable(m1v::Reconstruction::Report, cpu);
  std::vector<double> column;
  names.clear();
  const auto add = [&](const char* name, double cycles) {
    names.push_back(name);
    column.push_back(cycles);
  };
  add("inverse DCT, dense block", cyclesPerCall(dense, calls, idct));
  add("inverse DCT, sparse block", cyclesPerCall(sparse, calls, idct));
  uint8_t* dst = p.destination.data();
  const auto src = [&](int s) { return p.source.data() + p.offsets[size_t(s)]; };
  const auto back = [&](int s) { return p.backward.data() + p.offsets[size_t(SETS - 1 - s)]; };
  static const char* const predict8Names[4] = {"predict 8x8 full", "predict 8x8 right", "predict 8x8 down",
                                               "predict 8x8 diagonal"};
  static const char* const predict16Names[4] = {"predict 16x16 full", "predict 16x16 right",
                                                "predict 16x16 down", "predict 16x16 diagonal"};
  static const char* const addNames[4] = {"predict+residual 8x8 full", "predict+residual 8x8 right",
                                          "predict+residual 8x8 down", "predict+residual 8x8 diagonal"};
  for (int h = 0; h < 4; ++h)
    add(predict8Names[h], predictionCycles(calls, [&](int s) { k->predict8[h](dst, PLANE, src(s), PLANE); }));
  for (int h = 0; h < 4; ++h)
    add(predict16Names[h],
        predictionCycles(calls, [&](int s) { k->predict16[h](dst, PLANE, src(s), PLANE); }));
  for (int h = 0; h < 4; ++h)
    add(addNames[h], predictionCycles(calls, [&](int s) {
          k->predictAdd8[h](dst, PLANE, src(s), PLANE, p.residuals.data() + 64 * s);
        }));
  add("average 8x8",
      predictionCycles(calls, [&](int s) { k->average8(dst, PLANE, src(s), PLANE, back(s), PLANE); }));
  add("average 16x16",
      predictionCycles(calls, [&](int s) { k->average16(dst, PLANE, src(s), PLANE, back(s), PLANE); }));
  add("average+residual 8x8", predictionCycles(calls, [&](int s) {
        k->averageAdd8(dst, PLANE, src(s), PLANE, back(s), PLANE, p.residuals.data() + 64 * s);
      }));
  add("store intra 8x8", predictionCycles(calls, [&](int s) {
        sink = int16_t(k->storeIntra8(dst, PLANE, p.residuals.data() + 64 * s));
      }));
  add("add residual 8x8", predictionCycles(calls, [&](int s) {
        k->addResidual8(dst + (s & 7) * 8, PLANE, p.residuals.data() + 64 * s);
      }));
  table.push_back(column);
}

}  // namespace

int main(int argc, char** argv) {
  const long calls = argc > 1 ? std::atol(argv[1]) : 200000;
  Random random;
  const std::vector<int16_t> dense = blocks(true, random), sparse = blocks(false, random);
  Planes p = planes(random);
  std::vector<m1v::Cpu> levels;
  for (m1v::Cpu cpu : {m1v::Cpu::Scalar, m1v::Cpu::Sse2, m1v::Cpu::Avx2})
    if (m1v::cpuAvailable(cpu) && m1v::resolveCpu(cpu) == cpu) levels.push_back(cpu);
  for (bool standard : {false, true}) {
    std::vector<std::vector<double>> table;
    std::vector<const char*> names;
    for (m1v::Cpu cpu : levels) benchLevel(cpu, standard, calls, p, dense, sparse, table, names);
    std::printf("\n%s reconstruction, time stamp cycles per call (%ld calls each)\n",
                standard ? "the standard's" : "the report's", calls);
    std::printf("%-30s", "kernel");
    for (m1v::Cpu cpu : levels) std::printf(" %9s", m1v::cpuName(cpu));
    std::printf("\n");
    for (size_t row = 0; row < names.size(); ++row) {
      std::printf("%-30s", names[row]);
      for (size_t c = 0; c < levels.size(); ++c) std::printf(" %9.1f", table[c][row]);
      std::printf("\n");
    }
  }
  return 0;
}
