// m1vbatch: the batch over the decoder's own analysis, until m1vinspect carries it as --batch.
#include "batch/decoder_analysis.h"
#include "program/batch_command.h"

int main(int argc, char** argv) {
  return m1v::batch::runBatchCommand(argc, argv, 1, m1v::batch::decoderAnalyzer(), "m1vbatch");
}
