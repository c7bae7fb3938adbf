#include "log_pipeline/pipeline.h"

namespace murmurscope::log_pipeline {
namespace {

// An output that logs while writing a record would otherwise come back into the pipeline.
thread_local bool inside_pipeline = false;

}  // namespace

Pipeline::Pipeline(LogFilter filter, std::vector<std::unique_ptr<RecordOutput>> outputs)
    : filter_(std::move(filter)), outputs_(std::move(outputs)) {}

Pipeline::~Pipeline() = default;

bool Pipeline::enabled(log::Level level, std::string_view target) const {
  return filter_.enabled(level, target);
}

void Pipeline::log(const log::Record& record) {
  if (inside_pipeline || !filter_.enabled(record.level, record.target)) return;
  inside_pipeline = true;
  FormattedRecord formatted(record);
  for (auto& output : outputs_) {
    try {
      output->write(formatted);
    } catch (...) {
      // An output that failed (out of memory) loses this record; the others still get it.
    }
  }
  inside_pipeline = false;
}

void Pipeline::flush(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& output : outputs_) (void)output->drain(deadline);
}

}  // namespace murmurscope::log_pipeline
