#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>

#include "input/clipboard_commands.h"
#include "input/clipboard_image.h"
#include "input/clipboard_jobs.h"
#include "input/clipboard_worker.h"
#include "input/testing/fake_clipboard.h"
#include "platform/base64.h"
#include "shell/command_table.h"
#include "shell/shell_app.h"
#include "support/temp_dir.h"

namespace input {
namespace {

namespace fs = std::filesystem;
using framework::Json;
using shell::show;

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  return out;
}

std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A bitmap information header of `size` bytes (at least 40) with the fields the offset rule reads.
std::string dib_header(std::uint32_t size, std::int32_t width, std::int32_t height,
                       std::uint16_t bits, std::uint32_t compression, std::uint32_t used = 0) {
  std::string h = le32(size) + le32(static_cast<std::uint32_t>(width)) +
                  le32(static_cast<std::uint32_t>(height)) + le16(1) + le16(bits) +
                  le32(compression) + le32(0) + le32(0) + le32(0) + le32(used) + le32(0);
  h.resize(std::max<std::size_t>(size, 40), '\0');
  return h;
}

RgbaImage image(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> rgba) {
  return RgbaImage{w, h, std::move(rgba)};
}

// ---- Worker ---------------------------------------------------------------------------------

struct WorkerFixture {
  std::shared_ptr<FakeClipboard> clip = std::make_shared<FakeClipboard>();
  // How the next caller waits; by default until its reply arrives.
  std::function<bool(std::condition_variable&, std::unique_lock<std::mutex>&,
                     const std::function<bool()>&)>
      wait = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                const std::function<bool()>& ready) {
        cv.wait(lock, ready);
        return true;
      };
  ClipboardWorker worker{[this] {
    ClipboardWorkerOptions o;
    o.open = [this] {
      return Result<std::unique_ptr<ClipboardBackend>>(
          std::make_unique<FakeClipboardBackend>(clip));
    };
    o.wait = [this](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    std::chrono::milliseconds limit, const std::function<bool()>& ready) {
      EXPECT_EQ(limit.count(), 2000);
      return wait(cv, lock, ready);
    };
    return o;
  }()};
};

TEST(ClipboardWorker, HungOwnerTimesOutAndAbandonedJobsNeverRun) {
  WorkerFixture f;
  f.clip->offer = {{"UTF8_STRING", "bonjour"}};
  f.clip->hang = true;
  // The first caller gives up once the owner is known to hang: its limit has passed.
  f.wait = [&](std::condition_variable&, std::unique_lock<std::mutex>& lock,
               const std::function<bool()>& ready) {
    lock.unlock();
    f.clip->stuck.wait();
    lock.lock();
    return ready();
  };
  auto first =
      f.worker.run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().text,
            "presse-papier indisponible (lecture texte) : propriétaire bloqué — abandon après "
            "2000 ms");

  // Queued behind the hung job, the next caller times out too, and its job is skipped later.
  bool second_ran = false;
  f.wait = [](std::condition_variable&, std::unique_lock<std::mutex>&,
              const std::function<bool()>& ready) { return ready(); };
  auto second = f.worker.run<void>("écriture texte", ClipFor::Person,
                                   [&](ClipboardBackend& b, const AbandonFlag&) {
                                     second_ran = true;
                                     return write_text_job(b, "jamais");
                                   });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text,
            "presse-papier indisponible (écriture texte) : propriétaire bloqué — abandon après "
            "2000 ms");

  // The owner recovers; a later job runs, the abandoned one never did.
  {
    std::lock_guard lock(f.clip->mu);
    f.clip->hang = false;
  }
  f.clip->release.open();
  f.wait = [](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
              const std::function<bool()>& ready) {
    cv.wait(lock, ready);
    return true;
  };
  auto third =
      f.worker.run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
  ASSERT_TRUE(third) << third.error().text;
  EXPECT_EQ(*third, "bonjour");
  EXPECT_FALSE(second_ran);
}

// The person's jobs, and the program's own, run before the technicians' jobs that wait; each side
// keeps its arrival order. A technician's job holds the worker while the others queue.
TEST(ClipboardWorker, ThePersonsJobsRunBeforeTheTechniciansThatWait) {
  constexpr ClipFor P = ClipFor::Person;
  constexpr ClipFor T = ClipFor::Technician;
  struct Case {
    std::vector<ClipFor> queued;
    std::vector<std::size_t> ran;  // indexes into `queued`
  };
  const Case cases[] = {
      {{T, T, T, P}, {3, 0, 1, 2}},
      {{P, T, P, T}, {0, 2, 1, 3}},
      {{T, P, T, P}, {1, 3, 0, 2}},
      {{T, T}, {0, 1}},
      {{P, P}, {0, 1}},
  };
  for (const Case& c : cases) {
    WorkerFixture f;
    std::mutex mu;
    std::condition_variable changed;
    std::size_t queued = 0;
    std::vector<std::size_t> ran;
    f.wait = [&](std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                 const std::function<bool()>& ready) {
      {
        std::lock_guard l(mu);
        ++queued;
      }
      changed.notify_all();
      cv.wait(lock, ready);
      return true;
    };
    auto until_queued = [&](std::size_t n) {
      std::unique_lock l(mu);
      changed.wait(l, [&] { return queued == n; });
    };
    std::promise<void> started;
    std::promise<void> go;
    auto holder = std::async(std::launch::async, [&] {
      return f.worker.run<void>("tenu", T, [&](ClipboardBackend&, const AbandonFlag&) {
        started.set_value();
        go.get_future().wait();
        return Result<void>();
      });
    });
    started.get_future().wait();
    until_queued(1);
    std::vector<std::future<Result<void>>> callers;
    for (std::size_t i = 0; i < c.queued.size(); ++i) {
      callers.push_back(std::async(std::launch::async, [&, i] {
        return f.worker.run<void>("file", c.queued[i],
                                  [&, i](ClipboardBackend&, const AbandonFlag&) {
                                    std::lock_guard l(mu);
                                    ran.push_back(i);
                                    return Result<void>();
                                  });
      }));
      until_queued(i + 2);
    }
    go.set_value();
    EXPECT_TRUE(holder.get());
    for (auto& caller : callers) EXPECT_TRUE(caller.get());
    EXPECT_EQ(ran, c.ran) << "case " << &c - cases;
  }
}

TEST(ClipboardWorker, RefusedThreadAnswersStopped) {
  ClipboardWorkerOptions o;
  o.start_thread = [](std::function<void()>, std::string& why) {
    why = "Resource temporarily unavailable";
    return false;
  };
  ClipboardWorker worker(std::move(o));
  auto r = worker.run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "fil presse-papier arrêté");
}

TEST(ClipboardWorker, DisplayFailureAnswersEachJobAndIsRetried) {
  int opens = 0;
  ClipboardWorkerOptions o;
  o.open = [&] {
    ++opens;
    return Result<std::unique_ptr<ClipboardBackend>>(
        fail("OpenClipboard failed: cannot open display \":99\""));
  };
  ClipboardWorker worker(std::move(o));
  for (int i = 0; i < 2; ++i) {
    auto r =
        worker.run<std::optional<std::string>>("lecture texte", ClipFor::Person, read_text_job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "OpenClipboard failed: cannot open display \":99\"");
  }
  EXPECT_EQ(opens, 2);
}

// ---- Formats ----------------------------------------------------------------------------------

TEST(ClipboardFormats, TextFromSelectionBytes) {
  const std::pair<std::string, std::string> kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {std::string("avant\0après", 12), "avant"},
      {"a\xff"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // an encoded surrogate
  };
  for (const auto& [in, want] : kCases) EXPECT_EQ(clip_text_from_bytes(in), want) << in;
}

TEST(ClipboardFormats, FileListsTravelAsFileUris) {
  const std::vector<std::string> paths = {"/tmp/a b/été.txt", "/srv/100%", "/x#y?z"};
  const std::string uris = clip_uri_list(paths);
  EXPECT_EQ(uris,
            "file:///tmp/a%20b/%C3%A9t%C3%A9.txt\r\nfile:///srv/100%25\r\nfile:///x%23y%3Fz\r\n");
  EXPECT_EQ(clip_paths_from_uris(uris), paths);
  // Comments, other hosts, broken escapes and encoded NULs are left out.
  EXPECT_EQ(clip_paths_from_uris("# c\nfile://host/a\nfile:///b%2\nfile:///c%00d\n"
                                 "file://localhost/ok\nhttp://x/y\nfile:///last"),
            (std::vector<std::string>{"/ok", "/last"}));
  EXPECT_EQ(clip_paths_from_uris("copy\nfile:///a%20b\nfile:///c"),
            (std::vector<std::string>{"/a b", "/c"}));
}

TEST(ClipboardJobs, WritesAndReadsBackEachKind) {
  auto clip = std::make_shared<FakeClipboard>();
  FakeClipboardBackend b(clip);
  AbandonFlag live{false};

  ASSERT_TRUE(write_text_job(b, ""));
  EXPECT_EQ(read_text_job(b, live).value(), std::optional<std::string>(""));
  EXPECT_EQ(probe_job(b, live, 7).kind, "text");

  ASSERT_TRUE(write_text_job(b, std::string("un\0deux", 7)));
  EXPECT_EQ(read_text_job(b, live).value(), std::optional<std::string>("un"));

  struct Case {
    std::size_t count;
    std::string error;
  };
  for (const Case& c : {Case{0, "aucun fichier"}, Case{4097, "trop de fichiers"}, Case{4096, ""}}) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.count; ++i) paths.push_back("/f/" + std::to_string(i));
    auto r = write_files_job(b, paths);
    EXPECT_EQ(r ? "" : r.error().text, c.error) << c.count;
    if (r) {
      EXPECT_EQ(read_files_job(b, live).value(), paths);
    }
  }
  EXPECT_EQ(clip->seq, 3u);  // the refused lists did not touch the clipboard
  ASSERT_EQ(clip->offer.size(), 2u);
  EXPECT_EQ(clip->offer[1].name, "x-special/gnome-copied-files");
  EXPECT_TRUE(clip->offer[1].bytes.starts_with("copy\nfile:///f/0\nfile:///f/1\n"));
  const ClipboardProbe files = probe_job(b, live, 9);
  EXPECT_EQ(jsonio::write(files).dump(), R"({"seq":9,"kind":"files","text":null})");

  clip->offer = {};
  EXPECT_EQ(read_text_job(b, live).value(), std::nullopt);
  EXPECT_TRUE(read_files_job(b, live).value().empty());
  EXPECT_EQ(read_image_job(b, live).value(), std::nullopt);
  EXPECT_EQ(probe_job(b, live, 1).kind, "empty");
}

// ---- Images -----------------------------------------------------------------------------------

TEST(ClipboardImage, PixelOffsetRule) {
  struct Case {
    std::string dib;
    std::uint32_t want;
  };
  std::string core = le32(12) + std::string(36, '\0');
  std::string tiny = le32(5) + std::string(36, '\0');
  const Case kCases[] = {
      {dib_header(40, 1, 1, 8, 0, 0), 1078},
      {dib_header(40, 1, 1, 8, 0, 16), 118},
      {dib_header(40, 1, 1, 1, 0, 0), 62},
      {dib_header(40, 1, 1, 32, 3), 66},
      {dib_header(124, 1, 1, 32, 3), 138},
      {dib_header(40, 1, 1, 24, 0), 54},
      {core, 26},
      {tiny, 26},
  };
  for (const Case& c : kCases) EXPECT_EQ(dib_pixel_offset(c.dib), c.want);
}

TEST(ClipboardImage, PngToDibDropsAlphaAndPads) {
  auto dib = png_to_dib(image(1, 1, {10, 20, 30, 0}));
  ASSERT_TRUE(dib);
  ASSERT_EQ(dib->size(), 44u);
  EXPECT_EQ(dib->substr(0, 4), le32(40));
  EXPECT_EQ(dib->substr(20, 4), le32(4));                          // image size: one padded row
  EXPECT_EQ(dib->substr(40), std::string("\x1e\x14\x0a\x00", 4));  // blue, green, red, padding

  // Bottom-up rows: the DIB's first row is the image's last, and it decodes back unchanged.
  const std::vector<std::uint8_t> px = {1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255};
  auto two = png_to_dib(image(2, 2, px));
  ASSERT_TRUE(two);
  EXPECT_EQ(two->substr(40, 3), "\x09\x08\x07");
  auto back = decode_bmp(dib_to_bmp_file(*two));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->pixels, px);

  auto huge = png_to_dib(image(0x4000000, 22, {}));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text, "encodage BMP: calculated BMP header size larger than 2^32");
}

TEST(ClipboardImage, DecodesTheCommonBitmapVariants) {
  struct Case {
    std::string name;
    std::string dib;
    std::vector<std::uint8_t> want;  // RGBA, rows top to bottom
  };
  const std::string palette2 = le32(0x00ff0000) + le32(0x000000ff);  // red, blue (BGRX)
  const Case kCases[] = {
      {"1-bit bottom-up",
       dib_header(40, 2, 2, 1, 0, 2) + palette2 + le32(0x40) + le32(0x80),
       {0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255}},
      {"8-bit top-down",
       dib_header(40, 1, -2, 8, 0, 2) + palette2 + le32(1) + le32(0),
       {0, 0, 255, 255, 255, 0, 0, 255}},
      {"16-bit 555", dib_header(40, 1, 1, 16, 0) + le32(0x7c00), {255, 0, 0, 255}},
      {"32-bit masks",
       dib_header(40, 1, 1, 32, 3) + le32(0xff) + le32(0xff00) + le32(0xff0000) + le32(0x00332211),
       {0x11, 0x22, 0x33, 255}},
      {"32-bit plain", dib_header(40, 1, 1, 32, 0) + le32(0x00112233), {0x11, 0x22, 0x33, 255}},
  };
  for (const Case& c : kCases) {
    auto img = decode_bmp(dib_to_bmp_file(c.dib));
    ASSERT_TRUE(img) << c.name << ": " << img.error().text;
    EXPECT_EQ(img->pixels, c.want) << c.name;
    EXPECT_TRUE(dib_to_png(c.dib)) << c.name;
  }
}

TEST(ClipboardImage, MalformedBitmapsAreRefusedWithoutReadingPastThem) {
  struct Case {
    std::string name;
    std::string dib;
  };
  const Case kCases[] = {
      {"rows past the block", dib_header(40, 1000, 1000, 24, 0) + "abcd"},
      {"colour table past the block", dib_header(40, 2, 2, 8, 0, 0) + le32(0)},
      {"colour count huge", dib_header(40, 1, 1, 8, 0, 0xffffffff) + std::string(16, '\0')},
      {"header size past the block", le32(0xfffffff0) + dib_header(40, 1, 1, 24, 0).substr(4)},
      {"unknown depth", dib_header(40, 1, 1, 7, 0) + le32(0)},
      {"run-length", dib_header(40, 1, 1, 8, 1) + std::string(1028, '\0')},
      {"empty width", dib_header(40, 0, 1, 24, 0) + le32(0)},
      {"masks past the block", dib_header(40, 1, 1, 32, 3)},
      {"index outside the table", dib_header(40, 1, 1, 8, 0, 1) + le32(0) + le32(5)},
      // A 256 MiB 1-bit bitmap would decode to 8 GiB of pixels.
      {"decoded size past the cap", dib_header(40, 65536, 32768, 1, 0, 2) + std::string(8, '\0')},
  };
  for (const Case& c : kCases) {
    auto png = dib_to_png(c.dib);
    ASSERT_FALSE(png) << c.name;
    EXPECT_TRUE(png.error().text.starts_with("décodage DIB→image: ")) << c.name << png.error().text;
  }
}

void put_be32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (24 - 8 * i)));
}

// A PNG of one row at 16 bits per sample, of colour type `color` (4 grey + alpha, 6 RGBA).
std::string png16_row(std::uint8_t color, const std::vector<std::uint16_t>& samples,
                      std::uint32_t width) {
  std::string out = "\x89PNG\r\n\x1a\n";
  const auto chunk = [&](std::string_view type, const std::string& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    out += body;
    put_be32(out, static_cast<std::uint32_t>(
                      crc32(0, reinterpret_cast<const unsigned char*>(body.data()), body.size())));
  };
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, 1);
  ihdr += std::string{16, static_cast<char>(color), 0, 0, 0};
  chunk("IHDR", ihdr);
  std::string raw(1, '\0');  // filter: none
  for (std::uint16_t v : samples)
    raw += std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
  std::string packed(compressBound(raw.size()), '\0');
  uLongf size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return out;
}

// Samples of 16 bits come to 8 by scale alone: no gamma change, alpha kept.
TEST(ClipboardImage, SixteenBitPngKeepsItsColours) {
  constexpr auto w = [](std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); };
  struct Case {
    std::string_view name;
    std::string png;
    std::vector<std::uint8_t> want;
  };
  const Case kCases[] = {
      {"rgba",
       png16_row(
           6,
           {w(200), w(100), w(50), w(255), w(200), w(100), w(50), w(128), w(10), w(20), w(30), 0},
           3),
       {200, 100, 50, 255, 200, 100, 50, 128, 10, 20, 30, 0}},
      {"grey and alpha",
       png16_row(4, {w(100), w(255), w(100), w(64)}, 2),
       {100, 100, 100, 255, 100, 100, 100, 64}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_png(c.png);
    ASSERT_TRUE(decoded) << decoded.error().text;
    EXPECT_EQ(decoded->pixels, c.want);
  }
}

// A few bytes of PNG may claim a size whose pixels would take all memory.
TEST(ClipboardImage, PngPastTheDecodedCapIsRefused) {
  std::string png = encode_png(image(1, 1, {1, 2, 3, 4})).value();
  // The IHDR chunk: length, type, width and height at 16, its checksum after its 13 bytes.
  auto claim = [&](std::uint32_t w, std::uint32_t h) {
    std::string out = png;
    for (int i = 0; i < 4; ++i) {
      out[16 + i] = static_cast<char>(w >> (24 - 8 * i));
      out[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const unsigned char*>(out.data()) + 12, 17));
    for (int i = 0; i < 4; ++i) out[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return out;
  };
  auto big = decode_png(claim(1'000'000, 1'000'000));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().text, "décodage PNG: image too large");
  // At the cap the size is accepted, and the missing rows are what fails.
  auto at_cap = decode_png(claim(8192, 8192));
  ASSERT_FALSE(at_cap);
  EXPECT_NE(at_cap.error().text, "décodage PNG: image too large");
}

TEST(ClipboardImage, WriteImageJobChecksItsInput) {
  auto clip = std::make_shared<FakeClipboard>();
  FakeClipboardBackend b(clip);
  const std::string png = encode_png(image(1, 1, {200, 100, 50, 0})).value();
  const std::string b64 = base64_encode(png);

  struct Case {
    std::string name;
    std::string data;
    std::string prefix;
  };
  const Case kCases[] = {
      {"line break", b64.substr(0, 8) + "\n" + b64.substr(8), "base64 invalide: "},
      {"missing padding", base64_encode("ab").substr(0, 3), "base64 invalide: "},
      {"a JPEG", base64_encode(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)),
       "décodage PNG: "},
  };
  for (const Case& c : kCases) {
    auto r = write_image_job(b, c.data);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text.starts_with(c.prefix)) << c.name << ": " << r.error().text;
  }
  EXPECT_EQ(clip->seq, 0u);  // nothing was put on the clipboard

  ASSERT_TRUE(write_image_job(b, b64));
  ASSERT_EQ(clip->offer.size(), 2u);
  EXPECT_EQ(clip->offer[0].name, "image/png");
  EXPECT_EQ(clip->offer[1].name, "image/bmp");
  EXPECT_EQ(clip->offer[1].bytes.size(), 58u);  // the 54-byte headers and one padded row
  // Transparent pixels come back opaque with their colour.
  AbandonFlag live{false};
  auto read = read_image_job(b, live);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(decode_png(base64_decode_strict(**read).value())->pixels,
            (std::vector<std::uint8_t>{200, 100, 50, 255}));
  // Only a bitmap offered: it goes through the DIB conversion.
  clip->offer.erase(clip->offer.begin());
  read = read_image_job(b, live);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(decode_png(base64_decode_strict(**read).value())->pixels,
            (std::vector<std::uint8_t>{200, 100, 50, 255}));
  // A bitmap shorter than the information header is no image.
  clip->offer = {{"image/bmp", std::string(14 + 39, 'B')}};
  EXPECT_EQ(read_image_job(b, live).value(), std::nullopt);
}

// ---- Commands ---------------------------------------------------------------------------------

// The shell's command table with a clipboard service over `platform` managed as start-up
// manages the program's. Its commands are called as the dispatcher calls them, answered on any
// thread (the worker's commands answer from the blocking pool) and awaited past the worker's own
// time limit.
class ClipboardApp {
 public:
  explicit ClipboardApp(ClipboardPlatform platform = {}) {
    handle_.manage(ClipboardService(std::move(platform)));
  }

  std::string call(const std::string& name, Json body = Json::object()) {
    const shell::Command* row = shell::find_command(name);
    if (row == nullptr) return "no command " + name;
    std::promise<std::string> answered;
    row->handler(framework::Invocation(name, std::move(body), "main", &handle_,
                                       [&](framework::Answer a) { answered.set_value(show(a)); }));
    return answered.get_future().get();
  }

  ClipboardService& service() { return *handle_.state<ClipboardService>(); }

 private:
  shell::ShellApp app_;
  framework::AppHandle handle_ = app_.handle();
};

// A platform over an in-memory clipboard; `open` waits for `before_open` when given.
ClipboardPlatform fake_platform(std::shared_ptr<FakeClipboard> clip,
                                std::function<void()> before_open = {}) {
  return ClipboardPlatform{.open =
                               [clip, before_open] {
                                 if (before_open) before_open();
                                 return Result<std::unique_ptr<ClipboardBackend>>(
                                     std::make_unique<FakeClipboardBackend>(clip));
                               },
                           .sequence =
                               [clip] {
                                 std::lock_guard lock(clip->mu);
                                 return clip->seq;
                               }};
}

TEST(ClipboardCommands, TransferFolderNames) {
  const std::pair<std::string, std::string> kCases[] = {
      {"abc-DEF_123", "abc-DEF_123"}, {"../x", "___x"}, {"", "x"}, {"é", "_"}, {"a.b\\c", "a_b_c"},
  };
  for (const auto& [id, want] : kCases) EXPECT_EQ(clip_transfer_folder_name(id), want) << id;
}

void set_own_mtime(const fs::path& p, std::chrono::seconds age) {
  const auto now = std::chrono::system_clock::now() - age;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  timespec times[2] = {{secs.count(), 0}, {secs.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST(ClipboardCommands, SweepRemovesOldFoldersAndLinksAsLinks) {
  TempDir tmp;
  const fs::path root = tmp / "clipboard";
  const fs::path outside = tmp / "outside";
  fs::create_directories(root / "old" / "inner");
  write_file(root / "old" / "inner" / "f.txt", "x");
  fs::create_directories(root / "young");
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "keep");
  write_file(root / "plain.txt", "plain");
  fs::create_directory_symlink(outside, root / "link");
  set_own_mtime(root / "old", std::chrono::minutes(61));
  set_own_mtime(root / "young", std::chrono::minutes(59));
  set_own_mtime(root / "plain.txt", std::chrono::hours(48));
  set_own_mtime(root / "link", std::chrono::minutes(61));
  set_own_mtime(outside, std::chrono::hours(2));

  auto made = make_clip_files_dir(root, "t-1", fs::file_time_type::clock::now());
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(*made, (root / "t-1").string());
  EXPECT_FALSE(fs::exists(root / "old"));
  EXPECT_TRUE(fs::exists(root / "young"));
  EXPECT_TRUE(fs::exists(root / "plain.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "link")));
  EXPECT_EQ(read_file(outside / "keep.txt"), "keep");

  // The same identifier again: the same folder, its contents kept.
  write_file(root / "t-1" / "part", "data");
  EXPECT_EQ(make_clip_files_dir(root, "t-1", fs::file_time_type::clock::now()).value(), *made);
  EXPECT_EQ(read_file(root / "t-1" / "part"), "data");

  // A folder that cannot be made.
  write_file(tmp / "file", "");
  auto refused = make_clip_files_dir(tmp / "file", "a", fs::file_time_type::clock::now());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("création dossier temp: "));
}

TEST(ClipboardCommands, AnswersWithoutTheClipboard) {
  ClipboardApp app;
  struct Case {
    std::string command;
    Json body;
    std::string want;
  };
  const Case kCases[] = {
      {"is_clipboard_monitoring", Json::object(), "ok false"},
      {"stop_clipboard_monitor", Json::object(), "error Clipboard monitor not running"},
      {"start_clipboard_monitor", Json::object(), "ok null"},
      {"start_clipboard_monitor", Json::object(), "error Clipboard monitor already running"},
      {"is_clipboard_monitoring", Json::object(), "ok true"},
      {"stop_clipboard_monitor", Json::object(), "ok null"},
      {"is_clipboard_monitoring", Json::object(), "ok false"},
      {"set_clipboard_image",
       {{"data", Json::array({1, 2})}, {"width", 1}, {"height", 1}},
       "error non implémenté — utiliser set_clipboard_image_png"},
      {"set_clipboard_image",
       {{"data", Json::array({1, 2})}, {"height", 1}},
       "error command set_clipboard_image missing required key width"},
      {"sync_remote_clipboard",
       {{"content", {{"content_type", "Empty"}}}},
       "error synchronisation du vide non implémentée"},
      {"sync_remote_clipboard",
       {{"content", Json::array({"Image", nullptr, Json::array({1}), nullptr})}},
       "error non implémenté — utiliser set_clipboard_image_png"},
      {"sync_remote_clipboard",
       {{"content", {{"content_type", "Files"}, {"file_paths", Json::array({"/a"})}}}},
       "error non implémenté — utiliser set_clipboard_files"},
      {"sync_remote_clipboard",
       {{"content", {{"content_type", "Text"}, {"text", nullptr}}}},
       "ok null"},
  };
  for (const Case& c : kCases) EXPECT_EQ(app.call(c.command, c.body), c.want) << c.command;
}

// A write whose caller stopped waiting still runs on what it was given. Run in a fresh process:
// the process's worker must open its clipboard inside the test, which holds the opening until
// the caller has given up and freed its own copy of the arguments.
TEST(ClipboardCommands, AWriteOutlivesItsCaller) {
  const std::string saved_style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto clip = std::make_shared<FakeClipboard>();
        auto release = std::make_shared<Gate>();
        ClipboardApp app(fake_platform(clip, [release] { release->wait(); }));
        auto png = encode_png(image(2, 1, {200, 100, 50, 255, 1, 2, 3, 255}));
        const std::string answer =
            app.call("set_clipboard_image_png", Json{{"dataB64", base64_encode(png.value())}});
        if (!answer.starts_with("error presse-papier indisponible")) std::exit(2);
        release->open();
        // Jobs run in order: once this one answers, the abandoned write has run.
        if (app.call("get_clipboard_image_png") == "ok null") std::exit(3);
        std::lock_guard lock(clip->mu);
        std::exit(clip->seq == 1 ? 0 : 4);
      },
      testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, saved_style);
}

// The service's worker on an in-memory clipboard.
TEST(ClipboardCommands, RunThroughTheWorker) {
  auto clip = std::make_shared<FakeClipboard>();
  ClipboardApp app(fake_platform(clip));
  EXPECT_EQ(app.call("get_clipboard_content", Json::object()),
            R"(ok {"content_type":"Empty","text":null,"image_data":null,"file_paths":null})");
  EXPECT_EQ(app.call("clipboard_sequence", Json::object()), "ok 0");
  EXPECT_EQ(app.call("set_clipboard_text", Json{{"text", "salut"}}), "ok null");
  EXPECT_EQ(app.call("clipboard_sequence", Json::object()), "ok 1");
  EXPECT_EQ(app.call("get_clipboard_text", Json::object()), "ok \"salut\"");
  EXPECT_EQ(app.call("clip_probe", Json::object()), R"(ok {"seq":1,"kind":"text","text":"salut"})");
  EXPECT_EQ(app.call("sync_remote_clipboard",
                     Json{{"content", {{"content_type", "Text"}, {"text", "deux"}}}}),
            "ok null");
  EXPECT_EQ(app.call("get_clipboard_content", Json::object()),
            R"(ok {"content_type":"Text","text":"deux","image_data":null,"file_paths":null})");
  EXPECT_EQ(app.call("set_clipboard_files", Json{{"paths", Json::array({"/tmp/a b"})}}), "ok null");
  EXPECT_EQ(app.call("get_clipboard_file_list", Json::object()), R"(ok ["/tmp/a b"])");
  EXPECT_EQ(app.call("set_clipboard_files", Json{{"paths", Json::array()}}), "error aucun fichier");
  EXPECT_EQ(app.call("get_clipboard_image_png", Json::object()), "ok null");
  EXPECT_EQ(app.call("set_clipboard_image_png", Json{{"dataB64", "@@@@"}}),
            "error base64 invalide: Invalid symbol 64, offset 0.");
  EXPECT_EQ(app.call("clipboard_sequence", Json::object()), "ok 3");

  // At exit, what the program owns goes to the clipboard manager.
  {
    std::lock_guard lock(clip->mu);
    clip->manager = true;
  }
  app.service().hand_over();
  std::lock_guard lock(clip->mu);
  ASSERT_EQ(clip->handed.size(), 1u);
  EXPECT_EQ(clip->handed[0].front().name, "text/uri-list");
}

}  // namespace
}  // namespace input
