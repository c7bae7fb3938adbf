// At start, before the uploader is registered: the journals of recordings that never stopped
// (a crash, a kill, a log-out) become upload bodies at the front of the retry queue, and each
// journal goes once its body is on disk. Caller's thread; blocking, short.
#pragma once

#include <cstddef>
#include <filesystem>

#include "transcript_uploader/transcript_uploader.h"

namespace murmurscope::transcript_uploader {

// The number of bodies queued. A journal whose capture is already queued (its stop queued the
// body and ended before the journal went) is removed; one that cannot be read is left in place.
std::size_t queue_interrupted_recordings(TranscriptUploader& uploader,
                                         const std::filesystem::path& journal_folder);

}  // namespace murmurscope::transcript_uploader
