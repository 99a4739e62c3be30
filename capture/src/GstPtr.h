/*
 * Ties GStreamer and GLib references to scope, so early returns and exceptions release them. Each
 * deleter names the one release call that matches its type, and unique_ptr skips it when the
 * pointer is null. The pointers take over a reference the caller already owns and add none, so a
 * borrowed one must be reffed first. The two mapping classes do the same for mapped memory, but
 * mapping can fail without throwing, so callers check mapped() before touching the data.
 */
#pragma once
// Owning pointers for GStreamer and GLib references.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

namespace vardeno::capture::detail {

struct ObjectUnref {
    void operator()(void* object) const { gst_object_unref(object); }
};
template <class T>
using GstPtr = std::unique_ptr<T, ObjectUnref>;

// For the calls that hand out a floating reference (element factories, parse,
// device elements): sink it so the pointer owns one plain reference.
template <class T>
GstPtr<T> AdoptFloating(T* object) {
    if (object != nullptr) {
        // On an object that is no longer floating this adds a reference instead, which would leak
        // if the caller already owned one.
        gst_object_ref_sink(object);
    }
    return GstPtr<T>(object);
}

struct CapsUnref {
    void operator()(GstCaps* caps) const { gst_caps_unref(caps); }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct SampleUnref {
    void operator()(GstSample* sample) const { gst_sample_unref(sample); }
};
using SamplePtr = std::unique_ptr<GstSample, SampleUnref>;

struct BufferUnref {
    void operator()(GstBuffer* buffer) const { gst_buffer_unref(buffer); }
};
using BufferPtr = std::unique_ptr<GstBuffer, BufferUnref>;

struct MessageUnref {
    void operator()(GstMessage* message) const { gst_message_unref(message); }
};
using MessagePtr = std::unique_ptr<GstMessage, MessageUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<gchar, GFree>;

struct DeviceListFree {
    // Drops the reference held on each element, then frees the list nodes. GLib's empty list is a
    // null pointer, so it never gets here.
    void operator()(GList* list) const { g_list_free_full(list, gst_object_unref); }
};
using DeviceListPtr = std::unique_ptr<GList, DeviceListFree>;

struct ConverterFree {
    void operator()(GstVideoConverter* converter) const { gst_video_converter_free(converter); }
};
using ConverterPtr = std::unique_ptr<GstVideoConverter, ConverterFree>;

// A mapped video frame, unmapped on every path.
class MappedVideoFrame {
  public:
    MappedVideoFrame(const GstVideoInfo* info, GstBuffer* buffer, GstMapFlags flags)
        : mapped_(gst_video_frame_map(&frame_, info, buffer, flags) != FALSE) {}
    ~MappedVideoFrame() {
        if (mapped_) {
            gst_video_frame_unmap(&frame_);
        }
    }
    // A copy would unmap the same frame twice.
    MappedVideoFrame(const MappedVideoFrame&) = delete;
    MappedVideoFrame& operator=(const MappedVideoFrame&) = delete;

    bool mapped() const { return mapped_; }
    GstVideoFrame* get() { return &frame_; }

  private:
    // Must stay declared before mapped_: members initialize in declaration order, and zeroing this
    // after the map call would wipe the mapping.
    GstVideoFrame frame_{};
    bool mapped_;
};

// A buffer mapped for reading, unmapped on every path.
class MappedBuffer {
  public:
    explicit MappedBuffer(GstBuffer* buffer)
        : buffer_(buffer), mapped_(gst_buffer_map(buffer, &info_, GST_MAP_READ) != FALSE) {}
    ~MappedBuffer() {
        if (mapped_) {
            gst_buffer_unmap(buffer_, &info_);
        }
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    bool mapped() const { return mapped_; }
    // Meaningful only while mapped() is true and this object lives.
    const guint8* data() const { return info_.data; }
    gsize size() const { return info_.size; }

  private:
    // Borrowed, with no reference taken, so the buffer must outlive this object.
    GstBuffer* buffer_;
    // Declared before mapped_ because the map call in that initializer fills it.
    GstMapInfo info_{};
    bool mapped_;
};

}  // namespace vardeno::capture::detail
