// Connected-object tracing on the save side's working images (0 = black not
// yet visited, 255 = white): an 8-connected object is found from one of its
// pixels and marked in place, so the image itself is the visited set. The
// variants share one flood fill and differ in what they write and report.
#ifndef JBG2_OBJECT_TRACER_H
#define JBG2_OBJECT_TRACER_H

#include "base/Types.h"
#include "encode/PackedRows.h"

constexpr uint8_t kTraceMark = 128; // TraceObject's mark of the object just traced

// Each returns FR_SUCCESS, FR_NO_MEMORY when the stack cannot be obtained or
// grown (the object is then marked only in part), or FR_INVALID_PARAMETER
// for a missing image or bounds, a seed that is not 0 (or the object value
// given) inside the bounds, or a mark that would leave the object unmarked.
// Only pixels inside bounds (right and bottom exclusive) are visited; the
// object is defined by the first image alone.

// Marks the object 128; reports its inclusive box and pixel count.
FilterResult TraceObject(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x,
                         int32_t y, uint32_t* count);
// Marks the object 255; reports its inclusive box and pixel count.
FilterResult TraceAndClearObject(ByteImage* image, PixelRect* box, const PixelRect* bounds,
                                 int32_t x, int32_t y, uint32_t* count);
// Sets the object's pixels to 255 in image and companion.
FilterResult EraseObject(ByteImage* image, ByteImage* companion, const PixelRect* bounds, int32_t x,
                         int32_t y);
// Sets the object's pixels to 255 in image and companion and to 0 in target.
FilterResult TransferObject(ByteImage* image, ByteImage* companion, ByteImage* target,
                            const PixelRect* bounds, int32_t x, int32_t y);

// Marks the object mark (not 0); reports its inclusive box and pixel count.
FilterResult TraceObjectWith(ByteImage* image, PixelRect* box, const PixelRect* bounds, int32_t x,
                             int32_t y, uint32_t* count, uint8_t mark);
// The object of pixels from (instead of 0) that holds (x, y): sets them to
// to (not from) in image and to 255 in companion. Used to take back an
// object TraceObjectWith marked from, while no other pixel holds from.
FilterResult RemarkObject(ByteImage* image, ByteImage* companion, const PixelRect* bounds,
                          int32_t x, int32_t y, uint8_t from, uint8_t to);
// The object of pixels from that holds (x, y): sets them to to (not from),
// in image alone.
FilterResult RemarkObjectOnly(ByteImage* image, const PixelRect* bounds, int32_t x, int32_t y,
                              uint8_t from, uint8_t to);
// RemarkObject with the companion packed: the object's pixels are cleared
// there (made white).
FilterResult RemarkObjectPacked(ByteImage* image, PackedImage* companion, const PixelRect* bounds,
                                int32_t x, int32_t y, uint8_t from, uint8_t to);

// One run of an object traced on a packed plane: row y, columns [from, to).
struct PackedRun {
    int32_t y, from, to;
};
// The runs of the last object traced, in a list that grows as needed.
struct PackedRuns {
    PackedRun* runs;
    uint32_t count, room;
};
void PackedRunsRelease(PackedRuns* runs);

// Traces the 8-connected object of set bits of a packed plane that holds
// (x, y), clearing its bits (the plane is the set of pixels not yet
// visited): the same pixels, inclusive box and count as TraceObject on the
// same pixels of a working image. With runs given, the object's runs are
// listed there. FR_INVALID_PARAMETER for a seed outside the plane or not
// set; FR_NO_MEMORY when the stack or the run list cannot grow, the object
// then taken in part.
FilterResult TracePackedObject(PackedImage* plane, int32_t x, int32_t y, PixelRect* box,
                               uint32_t* count, PackedRuns* runs);

#endif
