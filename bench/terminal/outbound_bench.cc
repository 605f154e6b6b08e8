// Nanoseconds to encode one screen as the 3270 data stream (the Erase/Write
// with its orders and EBCDIC text), the work a terminal server does for
// every screen it sends: a sign-on-like screen of 24 lines of text with two
// input fields, and one of short labels with many input fields. And the
// monitor's part before it: a SEND MAP of the sign-on and the transaction
// view maps into the screen a task's thread keeps from its last one. And
// the two together: a rendered sign-on map encoded, its labels copied from
// the bytes kept for its map.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/online/signon/KOLGN00.h"
#include "app/online/transaction/KOPST01.h"
#include "app/platform/datastream/outbound.h"
#include "app/platform/monitor/map_merge.h"

namespace {

using quorvane::api::Protection;
using quorvane::datastream::AppendScreen;
using quorvane::datastream::Device;
using quorvane::datastream::TextImage;
using quorvane::monitor::Screen;
using quorvane::monitor::ScreenField;

ScreenField Field(int address, int width, Protection p, char fill) {
  ScreenField f;
  f.address = address;
  f.width = width;
  f.protection = p;
  f.text.assign(static_cast<std::size_t>(width), fill);
  return f;
}

Screen TextLines() {
  Screen s;
  for (int row = 0; row < 24; ++row) {
    s.fields.push_back(Field(row * 80 + 1, 40 + row % 30, Protection::kProtected,
                             static_cast<char>('A' + row % 26)));
    if (row == 10 || row == 11)
      s.fields.push_back(Field(row * 80 + 50, 8, Protection::kInput, '\0'));
  }
  return s;
}

Screen ManyInputs() {
  Screen s;
  for (int row = 2; row < 22; ++row) {
    s.fields.push_back(Field(row * 80 + 1, 12, Protection::kProtected, 'L'));
    s.fields.push_back(Field(row * 80 + 15, 20, Protection::kInput, row % 2 ? 'x' : '\0'));
    s.fields.push_back(Field(row * 80 + 40, 20, Protection::kInput, 'y'));
  }
  return s;
}

void Encode(benchmark::State& state, const Screen& screen) {
  Device device;
  device.color = true;
  TextImage shown;
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendScreen(screen, device, &shown, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

void BM_EncodeTextLines(benchmark::State& state) { Encode(state, TextLines()); }
void BM_EncodeManyInputs(benchmark::State& state) { Encode(state, ManyInputs()); }

// The buffer as a program leaves it: some fields filled, the rest zeros.
void Render(benchmark::State& state, const quorvane::api::MapDef& map) {
  const quorvane::monitor::MapLayout layout(map);
  std::vector<unsigned char> buffer(layout.buffer_length(), 0);
  for (std::size_t i = quorvane::api::kBufferPrefix; i < buffer.size(); i += 3) buffer[i] = 'x';
  Screen screen;
  for (auto _ : state) {
    quorvane::monitor::RenderMap(layout, buffer.data(), buffer.size(), false, &screen);
    benchmark::DoNotOptimize(screen.fields.data());
  }
}

void BM_RenderSignonMap(benchmark::State& state) {
  Render(state, quorvane::online::signon::kKolgn0a);
}
void BM_RenderViewMap(benchmark::State& state) {
  Render(state, quorvane::online::transaction::kKopst1a);
}

void BM_EncodeRenderedSignonMap(benchmark::State& state) {
  const quorvane::monitor::MapLayout layout(quorvane::online::signon::kKolgn0a);
  std::vector<unsigned char> buffer(layout.buffer_length(), 0);
  Screen screen;
  quorvane::monitor::RenderMap(layout, buffer.data(), buffer.size(), false, &screen);
  Encode(state, screen);
}

BENCHMARK(BM_EncodeTextLines);
BENCHMARK(BM_EncodeRenderedSignonMap);
BENCHMARK(BM_EncodeManyInputs);
BENCHMARK(BM_RenderSignonMap);
BENCHMARK(BM_RenderViewMap);

}  // namespace

BENCHMARK_MAIN();
