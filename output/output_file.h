// The files a program writes (pictures, pages, maps, catalogues, digests), all opened, closed and
// cleaned up here, the way a careful cp writes its destination.
//
// RULES
//   - A path the user names is checked before any work starts (checkOutput, checkOutputFolder):
//     a folder where a file is wanted, a missing parent folder, a path that may not be written
//     are refused then, not after a long decode.
//   - Nothing is opened until there is something to write (openOutput when the first bytes are
//     ready): a run that fails before that leaves an existing file exactly as it was.
//   - An existing file is written over in place, like `cp` and `>` do: a regular file is
//     truncated (its owner, mode and hard links stay); a device, a FIFO or whatever a symbolic
//     link points to is opened as it is and written through. Nothing is ever renamed over a
//     path, so a device node or a link is never replaced by a regular file.
//   - Only a regular file that this run created is ever removed (discardOutput), and only while
//     the path still names that very file; a device, a FIFO, a link, standard output or a file
//     that was there before are left alone.
//   - A write or close that fails is reported (closeOutput returns false with the reason): a
//     full disk is never a success.
//
// USE
//   std::string error;
//   if (!m1v::checkOutput(path, error)) { report(error); return usage; }   // before decoding
//   ...
//   m1v::OutputFile out;
//   if (!m1v::openOutput(out, path, error)) { report(error); return failed; }  // first bytes ready
//   if (!m1v::writeOutput(out, bytes, size)) { report(m1v::writeFailure(out)); ... }
//   if (!m1v::closeOutput(out, error)) { report(error); return failed; }
//   // or, when what was written is of no use (a picture cut short): m1v::discardOutput(out);
//
// Messages read "cannot create PATH: REASON" or "cannot write PATH: REASON" (strerror); a program
// puts its name in front. "-" names standard output throughout (it is never closed).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace m1v {

struct OutputFile {
  std::string path;             // as named; "-": standard output
  std::FILE* stream = nullptr;  // open between openOutput and closeOutput / discardOutput
  bool created = false;         // this run made the path, a new regular file
  dev_t device = 0;             // what was opened, so that nothing else is removed
  ino_t inode = 0;
  int error = 0;  // errno of the last failure (EPIPE: the reader closed a pipe)
};

// Whether path may be written as a file: "-", a path whose folder exists and may be written, or
// an existing file, device or FIFO that may be written (a link is followed). Nothing is changed.
bool checkOutput(const std::string& path, std::string& error);

// Whether path is a folder that may hold the files of a run (it is not made here).
bool checkOutputFolder(const std::string& path, std::string& error);

// Opens path for writing (see the rules above); the stream is fully buffered with a large buffer.
// A FIFO blocks here until a reader opens it, as with the shell's redirection.
bool openOutput(OutputFile& file, const std::string& path, std::string& error);

// Writes size bytes; false (file.error set) when they could not all be written.
bool writeOutput(OutputFile& file, const void* data, size_t size);

// A piece of a larger write: writeOutputPieces hands many to the system at once, without
// copying them into the stream's buffer (what is buffered is written first).
struct OutputPiece {
  const void* data;
  size_t size;
};
bool writeOutputPieces(OutputFile& file, const OutputPiece* pieces, size_t count);

// Flushes and closes (standard output is flushed, not closed); false with the reason when any
// write or the close failed. The file is kept either way.
bool closeOutput(OutputFile& file, std::string& error);

// Closes, and removes the path if this run created it and it still names that regular file.
void discardOutput(OutputFile& file);

// A whole file in one go (a page, a map): opened, written by write(stream, user), closed; when
// write returns false or the close fails the file is discarded. false with the message (and
// errno set to the failure's).
bool writeOutputFile(const std::string& path, bool (*write)(std::FILE* stream, void* user), void* user,
                     std::string& error);

// "cannot write PATH: REASON" for the file's last failure.
std::string writeFailure(const OutputFile& file);

// Whether path names the file open as descriptor fd (an output that is the input would be
// truncated before it is read).
bool namesOpenFile(const std::string& path, int fd);

}  // namespace m1v
