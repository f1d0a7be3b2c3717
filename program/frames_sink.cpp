/*
 * Writes pictures, handed over one at a time in display order, to the output the options name.
 * createFrameSink checks the paths, writePicture is called per picture, finishFrameSink completes
 * and closes the output, and destroyFrameSink frees everything. Outputs are opened late, by the
 * first picture or, for the single digest, at the end, so a run without pictures opens none. With
 * a pool, framemd5 lines and PNG files are made on other threads and commit takes their results
 * back in submission order. Failures travel as false with a message and an exit status.
 */
#include "program/frames_sink.h"

#include <cerrno>
#include <cstdio>

#include "inspect/md5.h"
#include "maps/macroblock_map.h"
#include "output/output_file.h"
#include "program/frames_compare.h"
#include "program/frames_workers.h"
#include "program/version.h"
#include "writers/frame_digests.h"
#include "writers/y4m_writer.h"

namespace m1v::frames {

// Owns the comparison and the pool. The pool's threads read options.output through a pointer, so
// the sink has to stay in place until they have been joined.
struct FrameSink {
  FramesOptions options;
  OutputFile out;
  // True from a successful openOut until closeOut; the first-picture steps, such as writing a
  // header, hang on it.
  bool open = false;
  // Counts pictures accepted; with a pool that is at submission, before the result is committed.
  int64_t written = 0;
  // The YUV4MPEG2 file in progress.
  int width = 0, height = 0;
  int fileNumber = 0;  // --split: 1, 2, ...
  // Display numbers of the first and last picture in the current file, and how many it holds.
  int64_t fileFirst = 0, fileLast = 0, filePictures = 0;
  std::string summary;
  // Digests
  inspect::Md5 all{};
  FrameMd5Format digests;
  // --compare
  Comparison* comparison = nullptr;
  // Digests and PNG files made on other threads, taken back in order.
  WorkPool* pool = nullptr;
};

namespace {

// NAME.y4m (or NAME) -> NAME-0001.y4m
std::string splitPath(const std::string& output, int number) {
  std::string base = output;
  // Only a name longer than the extension loses it: "clip.y4m" with 2 gives "clip-0002.y4m", while
  // ".y4m" alone gives ".y4m-0001.y4m".
  if (base.size() > 4 && base.compare(base.size() - 4, 4, ".y4m") == 0) base.resize(base.size() - 4);
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%04d.y4m", number);
  return base + suffix;
}

std::string size(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

// A failed write: the reader closed a pipe (quietly, 141), else the output cannot be written.
bool failed(const OutputFile& out, std::string& error, int& status) {
  // Needs out.error set by the caller's failed operation. The result is false in every case, so
  // callers can return it directly.
  status = out.error == EPIPE ? EXIT_CLOSED_OUTPUT : EXIT_OUTPUT;
  error = status == EXIT_CLOSED_OUTPUT ? std::string() : writeFailure(out);
  return false;
}

bool openOut(FrameSink& s, const std::string& path, std::string& error, int& status) {
  if (openOutput(s.out, path, error)) {
    s.open = true;
    return true;
  }
  status = EXIT_OUTPUT;
  return false;
}

bool closeOut(FrameSink& s, std::string& error, int& status) {
  if (!s.open) return true;
  // Cleared before the close, so that after a failed close destroyFrameSink does not close the
  // file again.
  s.open = false;
  std::string reason;
  if (closeOutput(s.out, reason)) return true;
  return failed(s.out, error, status);
}

// --split: the file just completed, for the summary.
void noteFile(FrameSink& s) {
  s.summary += "m1vframes: " + s.out.path + ": " + std::to_string(s.filePictures) +
               (s.filePictures == 1 ? " picture" : " pictures") + " of " + size(s.width, s.height) +
               ", display " + std::to_string(s.fileFirst) + " to " + std::to_string(s.fileLast) + "\n";
}

bool startY4m(FrameSink& s, const FramePicture& p, std::string& error, int& status) {
  const PlaneView& planes = *p.planes;
  // Numbering starts at 1 because of the pre-increment, the same name createFrameSink checked
  // beforehand.
  const std::string path = s.options.split ? splitPath(s.options.output, ++s.fileNumber) : s.options.output;
  if (!openOut(s, path, error, status)) return false;
  s.width = planes.width;
  s.height = planes.height;
  s.fileFirst = p.display;
  s.filePictures = 0;
  Y4mFormat format;
  format.width = planes.width;
  format.height = planes.height;
  // The header takes these codes from the file's first picture; a later change of aspect ratio or
  // rate alone starts no new file.
  format.aspectRatioCode = p.aspectRatioCode;
  format.pictureRateCode = p.pictureRateCode;
  const std::string header = y4mHeader(format);
  if (!writeOutput(s.out, header.data(), header.size())) return failed(s.out, error, status);
  return true;
}

bool writeY4m(FrameSink& s, const FramePicture& p, std::string& error, int& status) {
  const PlaneView& planes = *p.planes;
  if (!s.open) {
    if (!startY4m(s, p, error, status)) return false;
  } else if (planes.width != s.width || planes.height != s.height) {
    if (!s.options.split) {
      error = "picture " + std::to_string(p.display) + " (coded " + std::to_string(p.coded) + ") is " +
              size(planes.width, planes.height) + ", the pictures before it " + size(s.width, s.height) +
              ": a YUV4MPEG2 file holds one picture size (--split writes one file per size)";
      status = EXIT_SIZE_CHANGE;
      return false;
    }
    // The summary line has to be made first, since startY4m overwrites the path, size and counts
    // it reads.
    noteFile(s);
    if (!closeOut(s, error, status) || !startY4m(s, p, error, status)) return false;
  }
  if (!writeY4mFrame(s.out, planes, pictureTypeLetter(p.type))) return failed(s.out, error, status);
  s.fileLast = p.display;
  ++s.filePictures;
  return true;
}

// Fits encodePng to the callback form with an untyped pointer; image must point to an RgbImage.
bool encodePicture(std::FILE* file, void* image) {
  return encodePng(*static_cast<const RgbImage*>(image), file);
}

bool writeFrameMd5(FrameSink& s, const FramePicture& p, const std::string* made, std::string& error,
                   int& status) {
  if (!s.open) {
    if (!openOut(s, s.options.output, error, status)) return false;
    s.digests.width = p.planes->width;
    s.digests.height = p.planes->height;
    s.digests.aspectRatioCode = p.aspectRatioCode;
    s.digests.pictureRateCode = p.pictureRateCode;
    const std::string header = frameMd5Header(s.digests, PROGRAM_VERSION);
    if (!writeOutput(s.out, header.data(), header.size())) return failed(s.out, error, status);
  }
  // A pool thread has already made the line, or it is computed here; both ways use frameMd5Line,
  // so the output is the same.
  const std::string line = made != nullptr ? *made : frameMd5Line(*p.planes, p.display);
  if (!writeOutput(s.out, line.data(), line.size())) return failed(s.out, error, status);
  return true;
}

// The work the pool's threads do: a --framemd5 line, or a PNG file in the folder.
void digestWork(WorkItem& item, const void*) { item.result = frameMd5Line(item.planes, item.display); }

void pngWork(WorkItem& item, const void* folder) {
  char name[48];
  // Six digits are a minimum: display 17 of type B gives "/frame-000017-B.png", and larger numbers
  // simply grow, which the 48 bytes allow for.
  std::snprintf(name, sizeof name, "/frame-%06lld-%c.png", static_cast<long long>(item.display),
                pictureTypeLetter(item.type));
  RgbImage image = pictureImage(item.planes, 1);
  // May run on a pool thread, so a failure is kept in the item for commit to report in its turn.
  // errno is per thread and has to be read here, before another call changes it.
  if (!writeOutputFile(*static_cast<const std::string*>(folder) + name, encodePicture, &image, item.error))
    item.errorNumber = errno;
}

// The result points into item and is valid only as long as item is.
FramePicture pictureOf(const WorkItem& item) {
  FramePicture p;
  p.planes = &item.planes;
  p.display = item.display;
  p.coded = item.coded;
  p.type = item.type;
  p.aspectRatioCode = item.aspectRatioCode;
  p.pictureRateCode = item.pictureRateCode;
  return p;
}

// What a thread made of a picture, into the output in display order.
bool commit(FrameSink& s, const WorkItem& item, std::string& error, int& status) {
  if (s.options.product == Product::Png) {
    // The file is already in the folder, so only an error is left to pass on.
    if (item.error.empty()) return true;
    error = item.error;
    status = item.errorNumber == EPIPE ? EXIT_CLOSED_OUTPUT : EXIT_OUTPUT;
    return false;
  }
  return writeFrameMd5(s, pictureOf(item), &item.result, error, status);
}

// A PNG file made in turn, without the pool.
bool writePngFile(FrameSink& s, const FramePicture& p, std::string& error, int& status) {
  WorkItem item;
  // Copies the view and not the samples, which is enough because the work is finished before this
  // function returns.
  item.planes = *p.planes;
  item.display = p.display;
  item.type = p.type;
  pngWork(item, &s.options.output);
  return commit(s, item, error, status);
}

// Takes back what the threads have done (all of it, with wait).
bool drain(FrameSink& s, bool wait, std::string& error, int& status) {
  // takeDone gives nullptr when nothing is queued or, without wait, when the oldest picture is
  // unfinished; a finished one behind it stays until its turn.
  while (std::unique_ptr<WorkItem> item = takeDone(s.pool, wait))
    if (!commit(s, *item, error, status)) return false;
  return true;
}

bool comparePictureAt(FrameSink& s, const FramePicture& p, std::string& error, int& status) {
  if (!s.open) {
    if (!openOut(s, s.options.output, error, status)) return false;
    startReport(s.comparison, s.out.stream, s.options.input == "-" ? "standard input" : s.options.input);
  }
  if (!comparePicture(s.comparison, *p.planes, p.display, p.coded, p.type, error)) {
    // A report that could not be written counts as an output failure; any other refusal of the
    // picture gives status 1.
    status = reportError(s.comparison) != 0 ? EXIT_OUTPUT : EXIT_NOTHING;
    return false;
  }
  if (reportError(s.comparison) != 0) {
    // Handed to the output so that failed can tell a closed pipe from other errors.
    s.out.error = reportError(s.comparison);
    return failed(s.out, error, status);
  }
  return true;
}

}  // namespace

FrameSink* createFrameSink(const FramesOptions& options, int workers, std::string& error, int& status) {
  auto* s = new FrameSink;
  s->options = options;
  bool ready = true;
  switch (options.product) {
    case Product::Y4m:
      ready = checkOutput(options.split ? splitPath(options.output, 1) : options.output, error);
      break;
    case Product::Png: ready = checkOutputFolder(options.output, error); break;
    // The running digest has to be started before the first picture; the path check is shared with
    // the cases below.
    case Product::Md5: inspect::md5Start(s->all); [[fallthrough]];
    case Product::FrameMd5:
    case Product::Compare: ready = checkOutput(options.output, error); break;
  }
  int failure = EXIT_OUTPUT;
  if (ready && options.product == Product::Compare) {
    bool cannotOpen = false;
    s->comparison = openComparison(options.reference, options.json, error, cannotOpen);
    ready = s->comparison != nullptr;
    // A reference that cannot be opened gives 255, one that opens but is refused gives 1.
    failure = cannotOpen ? EXIT_NO_INPUT : EXIT_NOTHING;
  }
  if (!ready) {
    status = failure;
    destroyFrameSink(s);
    return nullptr;
  }
  // The other products depend on the pictures being handled in turn. Two workers allow 8 pictures
  // in the pool. If no thread can be started the pool is nullptr and writePicture does the work
  // itself.
  if (workers > 0 && (options.product == Product::FrameMd5 || options.product == Product::Png))
    s->pool = createWorkPool(workers, size_t(4 * workers),
                             options.product == Product::Png ? pngWork : digestWork, &s->options.output);
  return s;
}

void destroyFrameSink(FrameSink* s) {
  if (s == nullptr) return;
  // Comes first because it joins the threads that still read options.output.
  destroyWorkPool(s->pool);
  if (s->open) {
    std::string ignored;
    closeOutput(s->out, ignored);
  }
  closeComparison(s->comparison);
  delete s;
}

bool writePicture(FrameSink* s, const FramePicture& p, std::string& error, int& status) {
  if (s->pool != nullptr) {
    // Collects finished results without waiting; an error found here belongs to an earlier picture
    // than p.
    if (!drain(*s, false, error, status)) return false;
    // At the limit this waits for the oldest picture, which bounds the memory held in copies.
    while (full(s->pool))
      if (std::unique_ptr<WorkItem> item = takeDone(s->pool, true); !commit(*s, *item, error, status))
        return false;
    submitPicture(s->pool, *p.planes, p.display, p.coded, p.type, p.aspectRatioCode, p.pictureRateCode);
    ++s->written;
    return true;
  }
  bool done = true;
  switch (s->options.product) {
    case Product::Y4m: done = writeY4m(*s, p, error, status); break;
    case Product::Png: done = writePngFile(*s, p, error, status); break;
    case Product::Md5: addPictureMd5(s->all, *p.planes); break;
    case Product::FrameMd5: done = writeFrameMd5(*s, p, nullptr, error, status); break;
    case Product::Compare: done = comparePictureAt(*s, p, error, status); break;
  }
  if (done) ++s->written;
  return done;
}

bool finishFrameSink(FrameSink* s, bool stopped, std::string& error, int& status) {
  // A stopped run leaves queued results uncommitted; otherwise all of them must be written before
  // the file is closed.
  if (s->pool != nullptr && !stopped && !drain(*s, true, error, status)) {
    closeOut(*s, error, status);
    return false;
  }
  switch (s->options.product) {
    case Product::Y4m:
      if (s->open && s->options.split) noteFile(*s);
      break;
    case Product::Png:
    case Product::FrameMd5: break;
    case Product::Md5:
      // A digest of no pictures, or of part of them, is not written, and OUT is then not even
      // opened.
      if (s->written > 0 && !stopped) {
        if (!openOut(*s, s->options.output, error, status)) return false;
        const std::string line = md5Line(s->all);
        if (!writeOutput(s->out, line.data(), line.size())) return failed(s->out, error, status);
      }
      break;
    case Product::Compare:
      if (s->open && !finishReport(s->comparison, !stopped, error)) {
        // An output that fails to close takes precedence over the comparison's own failure.
        if (!closeOut(*s, error, status)) return false;
        status = EXIT_NOTHING;
        return false;
      }
      if (s->open && reportError(s->comparison) != 0) {
        s->out.error = reportError(s->comparison);
        return failed(s->out, error, status);
      }
      break;
  }
  // The close can itself fail, and that is reported as a failed write; with nothing open it
  // succeeds.
  return closeOut(*s, error, status);
}

int64_t picturesWritten(const FrameSink* s) { return s->written; }

const std::string& fileSummary(const FrameSink* s) { return s->summary; }

}  // namespace m1v::frames
