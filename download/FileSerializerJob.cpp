#include "download/FileSerializerJob.h"

#include <utility>

#include "download/DownloadGlobalData.h"
#include "download/EngineLog.h"

namespace zevado {

FileSerializerJob::FileSerializerJob(int32_t id) : BaseJob(id) {}

FileSerializerJob::~FileSerializerJob() {
  // A chunk dropped unwritten (its queue was cleared) no longer holds its segment back.
  if (initialised_ && !written_ && segment_) segment_->chunkDropped();
}

bool FileSerializerJob::initialize(DownloadGlobalData* data, SegmentPool::SegmentPtr segment,
                                   uint64_t fileOffset, uint32_t length, uint32_t bufferOffset,
                                   bool lastChunk) {
  if (data == nullptr || !segment || segment->buffer() == nullptr ||
      uint64_t{bufferOffset} + length > segment->bufferSize()) {
    engineLogger().warn("FileSerializerJob", "DownloadJob::initialize : invalid parameters");
    return false;
  }
  data_ = data;
  buffer_ = segment->sharedBuffer();
  segmentIndex_ = segment->segmentIndex();
  segment_ = std::move(segment);
  fileOffset_ = fileOffset;
  length_ = length;
  bufferOffset_ = bufferOffset;
  lastChunk_ = lastChunk;
  segment_->chunkQueued();
  initialised_ = true;
  return true;
}

JobRunResult FileSerializerJob::run(int32_t /*threadIndex*/) {
  if (!initialised_) return JOB_FAILED;
  setState(RUNNING_STATE);
  if (!written_) {
    DLEFileHandle& file = data_->outputFile();
    bool ok = length_ == 0 || file.writeAt(fileOffset_, buffer_.get() + bufferOffset_, length_);
    if (ok && truncateTo_ != JobPoolContainer::kNoTruncation) ok = file.setLength(truncateTo_);
    if (!ok) {
      error_ = file.getLastError();
      // A failure the handle could not classify is still a file failure.
      if (error_.type == ERROR_TYPE_NONE) {
        error_.type = ERROR_FILE_SYSTEM;
        error_.code = kFileErrorOther;
      }
      error_.segmentIndex = segmentIndex_;
      data_->queueError(error_);
      engineLogger().error("FileSerializerJob", "the fileS job (%d) failed to execute ", id());
      return JOB_FAILED;
    }
    written_ = true;
    const DownloadSettings& settings = data_->settings();
    bool records = settings.keepResumeData && !settings.isSingleStreamFileDownload;
    // The completing chunk records its bytes only once the listeners accepted
    // the segment, so a crash in between never leaves a rejected segment
    // recorded as whole.
    if (records && !lastChunk_)
      data_->resumeFile().writeSegmentRecord(segmentIndex_, uint64_t{bufferOffset_} + length_);
    if (segment_->chunkWritten(lastChunk_)) completeSegment();
    // The chunk is on disk: its hold on the buffer goes now rather than when
    // the job is deleted, and a downloader waiting to start its next segment
    // until this buffer is free goes on.
    const uint8_t* released = buffer_.get();
    buffer_.reset();
    segment_.reset();
    data_->chunkReleased(released);
  }
  setState(COMPLETED_STATE);
  return JOB_DONE;
}

void FileSerializerJob::completeSegment() {
  const DownloadSettings& settings = data_->settings();
  bool records = settings.keepResumeData && !settings.isSingleStreamFileDownload;
  uint64_t length = segment_->segmentLength();
  DLESegmentInfo info{length, segmentIndex_, lastChunk_ ? buffer_.get() : segment_->buffer()};
  int32_t result = data_->dispatchEvent(DLE_EVENT_SEGMENT_WRITTEN, &info, sizeof info);
  if (result != 0) {
    DownloadError error;
    error.type = ERROR_SEGMENT_VALIDATION_FAILURE;
    error.code = 417;
    error.segmentIndex = segmentIndex_;
    data_->queueError(error);
    engineLogger().error("FileSerializerJob", "failed to validate the segment (%d)",
                         static_cast<int>(segmentIndex_));
    if (generation_ != 0) {
      // A piece of a stream cannot be fetched alone: the stream starts again
      // and hands every piece over anew.
      data_->segmentPool().freeSegmentInPool(segmentIndex_, segment_.get());
      data_->segmentCompleted();
      if (!data_->requestStreamRestart(generation_)) {
        data_->segmentHandedOver();  // the placeholder of the new stream
        if (!data_->createAndAddDownloadingJob(data_, std::make_shared<Segment>(0, 0, 0), 0, 0,
                                               true))
          engineLogger().error("FileSerializerJob",
                               "failed to create a new downloading job. Fatal Error");
      }
    } else {
      segment_->releaseBuffer();
      if (!data_->createAndAddDownloadingJob(data_, segment_, segmentIndex_, 0, true))
        engineLogger().error("FileSerializerJob",
                             "failed to create a new downloading job. Fatal Error");
      if (records) data_->resumeFile().writeSegmentRecord(segmentIndex_, 0);
    }
    return;
  }
  if (records) data_->resumeFile().writeSegmentRecord(segmentIndex_, length);
  data_->addBytesDone(length, generation_);
  data_->segmentPool().freeSegmentInPool(segmentIndex_, segment_.get());
  data_->segmentCompleted();
  segment_.reset();
}

}  // namespace zevado
