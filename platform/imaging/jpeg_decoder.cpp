// JPEG decoding with libjpeg-turbo: baseline and progressive, Huffman and arithmetic coding,
// grey, RGB and CMYK/YCCK. Damage that the library passes over in silence is looked for as well:
// the data is read on the library's careful path; arithmetic-coded data that ends early, bytes
// left over after a scan, Huffman-coded data that does not end in padding (all 1 or all 0 bits)
// after the last block of a scan or before a restart marker, or whose 0 bits go on into zero
// bytes there, and Huffman tables that no encoder writes are noted as damage; a file whose scans
// leave part of the picture out, or whose scan data cannot fill its declared picture, is refused
// before the picture's memory is taken. A file whose data is complete but lacks its end of image
// decodes as if it had one.

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/jpeg_error.h"
#include "platform/imaging/jpeg_scans.h"
#include "platform/imaging/xmp_rewrite.h"
// (after jpeglib.h) the decoder modules' interfaces
#include <jpegint.h>

namespace platform::imaging::detail {

namespace {

void ErrorExit(j_common_ptr common) {
    auto* error = reinterpret_cast<JpegError*>(common->err);
    (*common->err->format_message)(common, error->message);
    longjmp(error->jump, 1);
}

void OutputMessage(j_common_ptr) {}
void DropMessage(j_common_ptr, int) {}

// The file is handed to the library in pieces of at most this many bytes. libjpeg-turbo decodes
// Huffman data on a fast path while a large part of the file is buffered, and that path reads a
// bad code as zero and runs over a marker in the data without a warning; with small pieces it
// always takes its careful path, which reports both, at no measurable cost.
constexpr size_t kSourcePiece = 256;

// Where an arithmetic-coded stretch of scan data (a scan, or the stretch before a restart
// marker) ends, in data that has zero bytes put in before its marker (see CheckZeroRead): the
// offsets just after its last byte that is not zero and just after the zeros put in.
struct ZeroedEnd {
    size_t lastData;
    size_t zerosEnd;
    bool beforeRestart;  // a restart marker follows the zeros
    bool atDataEnd;      // no marker follows them: the data ends
};

struct PieceSource {
    jpeg_source_mgr pub;  // first, so that the library's pointer is also ours
    const uint8_t* data;
    size_t size;
    size_t end;  // the offset after the piece handed out last
    bool pastEnd;
    // The data ended without an end of image and one was supplied in its place: a file whose
    // last scan is complete may lack it; one whose data ends inside its picture is truncated.
    bool endSupplied;
    // The ends of the arithmetic-coded stretches, in file order, when zeros were put in before
    // them; null otherwise. The bytes from a stretch's last data byte to the end of its zeros
    // are handed out one at a time.
    const std::vector<ZeroedEnd>* zeroedEnds;

    // The offset of the next byte the library reads.
    size_t Offset() const { return pastEnd ? size : end - pub.bytes_in_buffer; }
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}
void CheckZeroRead(j_decompress_ptr d, const ZeroedEnd& end, size_t count);

boolean FillInput(j_decompress_ptr d) {
    auto* s = reinterpret_cast<PieceSource*>(d->src);
    if (s->end >= s->size) {
        // An end of image where the data ends, as the library's own sources do. The first is
        // the one the file may lack; reading on past it means the picture goes on.
        if (s->endSupplied) WARNMS(d, JWRN_JPEG_EOF);
        s->endSupplied = true;
        s->pastEnd = true;
        s->pub.next_input_byte = kEndOfImage;
        s->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    size_t n = std::min(kSourcePiece, s->size - s->end);
    if (s->zeroedEnds) {
        const auto end =
            std::upper_bound(s->zeroedEnds->begin(), s->zeroedEnds->end(), s->end,
                             [](size_t at, const ZeroedEnd& e) { return at < e.zerosEnd; });
        if (end != s->zeroedEnds->end() && s->end >= end->lastData) {
            n = 1;
            CheckZeroRead(d, *end, s->end + 1 - end->lastData);
        } else if (end != s->zeroedEnds->end()) {
            n = std::min(n, end->lastData - s->end);
        }
    }
    s->pub.next_input_byte = s->data + s->end;
    s->pub.bytes_in_buffer = n;
    s->end += n;
    return TRUE;
}

void SkipInput(j_decompress_ptr d, long count) {
    auto* s = reinterpret_cast<PieceSource*>(d->src);
    if (count <= 0) return;
    const auto n = static_cast<size_t>(count);
    if (n <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += n;
        s->pub.bytes_in_buffer -= n;
        return;
    }
    if (!s->pastEnd) s->end += std::min(n - s->pub.bytes_in_buffer, s->size - s->end);
    s->pub.bytes_in_buffer = 0;  // the next read starts at `end`
}

void UsePieceSource(jpeg_decompress_struct* c, PieceSource* s, const FileBytes& file) {
    *s = {};
    s->pub.init_source = InitSource;
    s->pub.fill_input_buffer = FillInput;
    s->pub.skip_input_data = SkipInput;
    s->pub.resync_to_restart = jpeg_resync_to_restart;
    s->pub.term_source = TermSource;
    s->data = file.data;
    s->size = file.size;
    c->src = &s->pub;
}

// What a decode watches for beside the library's errors.
struct DecodeWatch {
    JpegError error;  // first, so that the library's error pointer is also ours
    bool truncated;   // the file ended inside the picture
    // The first sign that picture data was lost or made up (empty when none).
    char damage[JMSG_LENGTH_MAX];
    // Stop with an error where the scan data ends before the picture does, rather than note it.
    bool stopWhereDataEnds;
    bool dataEnded;
    // The library's own block decoder, which CheckedDecodeMcu calls, and the blocks
    // (MCUs) of the current scan decoded so far.
    boolean (*decodeMcu)(j_decompress_ptr, JBLOCKROW*);
    int scanNumber;
    uint64_t mcusDecoded;
};

DecodeWatch& WatchOf(j_common_ptr common) {
    return *reinterpret_cast<DecodeWatch*>(common->err);
}

void NoteDamage(DecodeWatch& watch, const char* text) {
    if (watch.damage[0] == '\0') std::snprintf(watch.damage, sizeof watch.damage, "%s", text);
}

// Warnings after which the decoder has filled part of the picture with made-up data.
bool LosesPictureData(int code) {
    switch (code) {
        case JWRN_HIT_MARKER:
        case JWRN_HUFF_BAD_CODE:
        case JWRN_ARITH_BAD_CODE:
        case JWRN_MUST_RESYNC:
        case JWRN_NOT_SEQUENTIAL:
        case JWRN_BOGUS_PROGRESSION:
        case JWRN_JPEG_EOF:
            return true;
        default:
            return false;
    }
}

const PieceSource& SourceOf(j_common_ptr common) {
    return *reinterpret_cast<const PieceSource*>(reinterpret_cast<j_decompress_ptr>(common)->src);
}

// Encoders may pad a scan with zero bytes (0xFF 0x00 among them), and stray bytes among the
// headers before the first scan touch no picture data. Any other bytes left over after a scan
// mean that the decoder finished the scan before its data did: the scan is out of step.
bool PaddingByte(uint8_t b) {
    return b == 0x00 || b == 0xFF;
}

bool HarmlessLeftover(const jpeg_decompress_struct& d, int count) {
    if (d.input_scan_number == 0) return true;
    // The library reports them when it reaches the marker after them.
    const auto& source = *reinterpret_cast<const PieceSource*>(d.src);
    const size_t at = source.Offset();
    if (count <= 0 || static_cast<size_t>(count) > at) return false;
    return std::all_of(source.data + at - count, source.data + at, PaddingByte);
}

void EmitMessage(j_common_ptr common, int level) {
    if (level >= 0) return;
    DecodeWatch& watch = WatchOf(common);
    const int code = common->err->msg_code;
    // Picture data lost where the file ends without its end of image: the file is cut short.
    if (code == JWRN_JPEG_EOF || (LosesPictureData(code) && SourceOf(common).endSupplied))
        watch.truncated = true;
    const bool lost =
        LosesPictureData(code) || (code == JWRN_EXTRANEOUS_DATA &&
                                   !HarmlessLeftover(*reinterpret_cast<j_decompress_ptr>(common),
                                                     common->err->msg_parm.i[0]));
    if (lost && watch.damage[0] == '\0') (*common->err->format_message)(common, watch.damage);
}

// The Huffman decoders' state begins with their public part and then the bits read ahead of
// the blocks decoded: a buffer register and the count of its bits not yet used (the low ones).
struct HuffmanBits {
    jpeg_entropy_decoder pub;
    size_t buffer;
    int left;
};

// How a Huffman-coded stretch of scan data (a scan, or the stretch before a restart marker)
// ends after its last block.
enum class StretchEnd {
    kPadding,       // padding bits (fewer than eight, all 1 or all 0), padding bytes after them
    kMixedPadding,  // padding bits that are neither all 1 nor all 0
    kDataGoesOn,    // bytes other than padding bytes
    kZeros,         // ended in a zero byte, padding bits of 0 (or none), then a zero byte or more
};

// True when a zero byte of scan data (not the 0x00 of a stuffed 0xFF) lies between `at` and
// the next marker. Other bytes are passed over: the library reports them as left over.
bool ZeroByteBeforeMarker(const uint8_t* data, size_t size, size_t at) {
    for (; at < size; ++at) {
        if (data[at] == 0x00) return true;
        if (data[at] != 0xFF) continue;
        size_t next = at + 1;
        while (next < size && data[next] == 0xFF) ++next;      // fill bytes
        if (next >= size || data[next] != 0x00) return false;  // a marker
        at = next;                                             // a stuffed 0xFF data byte
    }
    return false;
}

// Where a stretch ends in step, the bits after its last block are the encoder's padding to a
// whole byte (fewer than eight, all 1, or all 0 as some cameras and programs write them) and
// any padding bytes. Anything else means that the decoder took the stretch's blocks from other
// bits than the encoder wrote them with: it went out of step and came back (or ended early),
// and part of the picture was made up without a warning. Zero bytes after padding of 0 bits (or
// none) cannot be told from an end lost and filled with zeros when the byte that the last block
// ends in is zero too: with tables made for the picture, zero bits decode in step into blocks
// that were never written. When that byte is not zero, the zeros begin after the last block and
// no block was taken from them.
StretchEnd HowStretchEnds(const jpeg_decompress_struct& d) {
    const auto& bits = *reinterpret_cast<const HuffmanBits*>(d.entropy);
    const int left = bits.left;
    if (left < 0 || left > static_cast<int>(8 * sizeof bits.buffer))
        return StretchEnd::kPadding;  // unknown
    const int partial = left % 8;
    const uint64_t unused =
        left == 64 ? uint64_t{bits.buffer} : uint64_t{bits.buffer} & ((uint64_t{1} << left) - 1);
    const uint64_t padding = partial > 0 ? unused >> (left - partial) : 0;
    if (padding != 0 && padding != (uint64_t{1} << partial) - 1) return StretchEnd::kMixedPadding;
    bool zeroByte = false;
    for (int byte = 0; byte < left / 8; ++byte) {
        const auto b = static_cast<uint8_t>(unused >> (8 * byte));
        if (!PaddingByte(b)) return StretchEnd::kDataGoesOn;
        zeroByte = zeroByte || b == 0x00;
    }
    if (padding != 0) return StretchEnd::kPadding;
    // The register still holds the bits read before the unused ones, unless they were shifted
    // out; a byte no longer there counts as zero.
    const int lastByte = left - partial;
    if (lastByte + 8 <= static_cast<int>(8 * sizeof bits.buffer) &&
        (uint64_t{bits.buffer} >> lastByte & 0xFF) != 0)
        return StretchEnd::kPadding;
    // The bytes the library has not read yet, up to the marker, unless it has met that marker.
    const auto& source = *reinterpret_cast<const PieceSource*>(d.src);
    if (!zeroByte && d.unread_marker == 0)
        zeroByte = ZeroByteBeforeMarker(source.data, source.size, source.Offset());
    return zeroByte ? StretchEnd::kZeros : StretchEnd::kPadding;
}

// Notes the damage of a stretch that does not end in padding; `last` names its last block.
void CheckStretchEnd(const jpeg_decompress_struct& d, DecodeWatch& watch, const char* last) {
    char text[JMSG_LENGTH_MAX];
    switch (HowStretchEnds(d)) {
        case StretchEnd::kPadding:
            return;
        case StretchEnd::kMixedPadding:
            std::snprintf(text, sizeof text,
                          "the padding bits after %s are neither all 1 nor all 0", last);
            break;
        case StretchEnd::kDataGoesOn:
            std::snprintf(text, sizeof text, "the scan data goes on after %s", last);
            break;
        case StretchEnd::kZeros:
            std::snprintf(text, sizeof text,
                          "%s is followed by zero bits and a zero byte or more, as where lost data "
                          "is filled with zeros",
                          last);
            break;
    }
    NoteDamage(watch, text);
}

// The arithmetic decoder's state begins with its public part, then its C register (the code
// value's offset from the bottom of the coding interval, with the bits read ahead of it), its A
// register (the interval's size) and the count of the bits read ahead (-1 after a bad code).
struct ArithmeticRegisters {
    jpeg_entropy_decoder pub;
    JLONG c;
    JLONG a;
    int ct;
};

// Zero bytes put in before the end of every arithmetic-coded stretch (see CheckZeroRead).
constexpr size_t kArithmeticEndZeros = 16;

// The arithmetic encoder ends a stretch with the code value that has the most trailing zero bits
// in its interval and leaves out the zero bytes at its end; the decoder reads zeros in their
// place. With the data complete, the decoder reads three of them at most while the code value is
// still above the bottom of the coding interval (its C register not zero), four where the last
// two bytes the encoder wrote would have been zero (about one stretch in a few thousand); after
// that the code value is at the bottom and the zeros keep it there, decoding the blocks that the
// left-out bytes coded, however many are left (a plain end of a picture takes few bytes). Data
// lost at the end leaves the code value inside the interval as the decoder reads on into the
// zeros that stand in for it, mostly for far more than four bytes; a stretch that ends where the
// data ends, where data is lost when a file is cut short, is held to three. The decoder reads no
// further once it meets a marker and supplies the zeros itself; the zeros put in before the
// marker are read the same, one at a time, and each is checked here: the `count`-th after the
// stretch's last byte that is not zero. Data cut a few bytes short of its end can still pass for
// complete data.
void CheckZeroRead(j_decompress_ptr d, const ZeroedEnd& end, size_t count) {
    if (count <= (end.atDataEnd ? 3u : 4u) || !d->arith_code || !d->entropy) return;
    const auto& registers = *reinterpret_cast<const ArithmeticRegisters*>(d->entropy);
    // The decoder reads with its bit count below zero; the marker reader, passing over the
    // zeros left after a stretch's last block, with it at zero or above.
    if (registers.ct >= 0 || registers.c == 0) return;
    NoteDamage(WatchOf(reinterpret_cast<j_common_ptr>(d)),
               end.beforeRestart
                   ? "the scan data ends before the last block before a restart marker"
                   : "the scan data ends before the last block of a scan");
}

// The average of an 8 x 8 block of 8-bit samples (its DC coefficient) lies within
// [-1024, 1016]; quantized and rounded, within half a step beyond, and a progressive scan that
// codes it without its Al low bits leaves it up to 2^Al - 1 steps below. Some encoders raise
// samples at full white above 255 to soften ringing, by at most 31, which lifts the upper bound
// by up to 256 (31 x 8). A block decoded outside that comes from data read out of step (its DC
// differences add up without bound), or from a changed DC difference that carries on through
// the blocks after it.
bool DcPossible(const jpeg_decompress_struct& d, JBLOCKROW* blocks) {
    if (!blocks || d.data_precision != 8 || d.Ss != 0) return true;
    for (int b = 0; b < d.blocks_in_MCU; ++b) {
        const jpeg_component_info* component = d.cur_comp_info[d.MCU_membership[b]];
        if (!blocks[b] || !component || !component->quant_table) continue;
        const long step = component->quant_table->quantval[0];
        const long dc = long{blocks[b][0][0]} * step;
        if (dc > 1024 + 256 + step || dc < -1024 - (step << d.Al)) return false;
    }
    return true;
}

// Decodes one block (MCU) of a scan through the library's decoder, and checks the averages
// of its blocks and, for Huffman coding, how the data ends before each restart marker and
// after the scan's last block.
boolean CheckedDecodeMcu(j_decompress_ptr d, JBLOCKROW* blocks) {
    DecodeWatch& watch = WatchOf(reinterpret_cast<j_common_ptr>(d));
    if (d->input_scan_number != watch.scanNumber) {
        watch.scanNumber = d->input_scan_number;
        watch.mcusDecoded = 0;
    }
    const bool huffman = !d->arith_code;
    const bool restart = d->restart_interval != 0 && watch.mcusDecoded != 0 &&
                         watch.mcusDecoded % d->restart_interval == 0;
    if (huffman && restart && !d->entropy->insufficient_data)
        CheckStretchEnd(*d, watch, "the last block before a restart marker");
    if (!watch.decodeMcu(d, blocks)) return FALSE;
    ++watch.mcusDecoded;
    if (!d->entropy->insufficient_data && !DcPossible(*d, blocks))
        NoteDamage(watch, "a block is brighter or darker than 8-bit samples can be");
    if (huffman && watch.mcusDecoded == uint64_t{d->MCUs_per_row} * d->MCU_rows_in_scan &&
        !d->entropy->insufficient_data)
        CheckStretchEnd(*d, watch, "the last block of a scan");
    return TRUE;
}

// Puts CheckedDecodeMcu in front of the library's block decoder. The progressive decoders
// choose theirs at the start of every scan, before the first row of blocks is taken in.
void WatchBlocks(jpeg_decompress_struct& d, DecodeWatch& watch) {
    if (!d.entropy || d.entropy->decode_mcu == CheckedDecodeMcu) return;
    watch.decodeMcu = d.entropy->decode_mcu;
    d.entropy->decode_mcu = CheckedDecodeMcu;
}

// The arithmetic decoder reads zeros once the data of its scan has ended, without a warning;
// rightly so over the last blocks, whose trailing zero bytes the encoder leaves out. A marker
// met while a whole row of blocks of the scan is still to come means that the data ended
// before the picture did, and the rest of the picture is made up.
bool ArithmeticDataEnded(const jpeg_decompress_struct& d) {
    const int marker = d.unread_marker;
    if (!d.arith_code || marker == 0 || (marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7))
        return false;
    return d.input_iMCU_row >= 1 && d.input_iMCU_row < d.total_iMCU_rows;
}

void Fail(DecodeWatch& watch, const char* text) {
    std::snprintf(watch.error.message, sizeof watch.error.message, "%s", text);
    longjmp(watch.error.jump, 1);
}

// Called by the library before each row of blocks it takes in from a file of several scans,
// and before each batch of rows read.
void ProgressMonitor(j_common_ptr common) {
    if (!common->is_decompressor) return;
    auto& d = *reinterpret_cast<j_decompress_ptr>(common);
    DecodeWatch& watch = WatchOf(common);
    if (d.input_scan_number > kMaxJpegScans) Fail(watch, "too many scans");
    WatchBlocks(d, watch);
    // Data with zeros put in is checked as the zeros are read instead.
    if (SourceOf(common).zeroedEnds || watch.dataEnded || !ArithmeticDataEnded(d)) return;
    watch.dataEnded = true;
    if (SourceOf(common).endSupplied) watch.truncated = true;
    const uint64_t row =
        uint64_t{d.input_iMCU_row} * static_cast<unsigned>(d.max_v_samp_factor) * DCTSIZE;
    char text[JMSG_LENGTH_MAX];
    std::snprintf(text, sizeof text, "the scan data ends at row %llu of %u",
                  static_cast<unsigned long long>(std::min<uint64_t>(row, d.image_height)),
                  d.image_height);
    if (watch.stopWhereDataEnds) Fail(watch, text);
    NoteDamage(watch, text);
}

void InstallWatch(jpeg_decompress_struct* c, DecodeWatch* watch) {
    *watch = {};
    InstallJpegError(reinterpret_cast<jpeg_common_struct*>(c), &watch->error);
    watch->error.mgr.emit_message = EmitMessage;
}

// Creates the decompressor over the file, with the watch and the progress monitor.
void StartLibrary(jpeg_decompress_struct* c, jpeg_progress_mgr* progress, PieceSource* source,
                  const FileBytes& file) {
    jpeg_create_decompress(c);
    c->mem->max_memory_to_use = 1L << 30;
    progress->progress_monitor = ProgressMonitor;
    c->progress = progress;
    UsePieceSource(c, source, file);
}

std::vector<JpegComponent> ComponentsOf(const jpeg_decompress_struct& c) {
    std::vector<JpegComponent> components;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& info = c.comp_info[i];
        components.push_back(
            {info.component_id, uint64_t{info.width_in_blocks} * info.height_in_blocks});
    }
    return components;
}

// Decodes an arithmetic-coded file's scans without holding its picture (an eighth of its size,
// row by row into one small row) up to where their data ends; also a stream checked without its
// picture. Lives outside the frame that calls setjmp, like the decode's job below.
struct DataEndProbe {
    jpeg_decompress_struct cinfo{};
    DecodeWatch watch{};
    jpeg_progress_mgr progress{};
    PieceSource source{};
    std::vector<uint8_t> row;
};

// False, with `why`, when the scan data ends before the picture does. Any other failure is left
// to the decode proper.
bool RunDataEndProbe(DataEndProbe& p, const FileBytes& file, std::string* why) {
    jpeg_decompress_struct& c = p.cinfo;
    InstallWatch(&c, &p.watch);
    p.watch.stopWhereDataEnds = true;
    if (setjmp(p.watch.error.jump)) {
        jpeg_destroy_decompress(&c);
        if (!p.watch.dataEnded) return true;
        *why = p.watch.error.message;
        return false;
    }
    StartLibrary(&c, &p.progress, &p.source, file);
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&c);
        return true;
    }
    c.scale_num = 1;
    c.scale_denom = 8;
    c.do_fancy_upsampling = FALSE;
    c.dct_method = JDCT_IFAST;
    if (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_GRAYSCALE)
        c.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&c);
    p.row.resize(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
    // Past the end of the file the library reads an end of image, which the progress monitor
    // takes for the end of the data at the next row.
    JSAMPROW row = p.row.data();
    while (c.output_scanline < c.output_height) {
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    }
    jpeg_destroy_decompress(&c);
    return true;
}

enum class Source { kRgb, kGray, kCmyk };

// Everything the decode keeps across the library calls; lives outside the frame that calls
// setjmp so that nothing with a destructor is skipped by a jump.
struct JpegJob {
    const FileBytes* file = nullptr;
    const DecodeOptions* options = nullptr;
    OutputStage* stage = nullptr;
    DecodeResult* result = nullptr;

    jpeg_decompress_struct cinfo{};
    DecodeWatch watch{};
    jpeg_progress_mgr progress{};
    PieceSource input{};
    JpegScans scans;                        // read from the markers before decoding
    std::vector<JpegComponent> components;  // the frame's, once its header is read
    std::vector<JpegSegment> segments;
    int sampling[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    Source source = Source::kRgb;
    PixelLayout layout = PixelLayout::kBgr8;
    std::unique_ptr<RowsToSrgb16> toSrgb;  // grey or CMYK rows through their own profile
    std::string profileRefusal;            // why the profile it carries would be lost
    std::vector<uint8_t> rowBuffer;        // decoded rows before conversion
    std::vector<uint16_t> rgb16;           // one converted row
    PixelView view;
};

void CollectSegments(JpegJob& job) {
    for (jpeg_saved_marker_ptr m = job.cinfo.marker_list; m; m = m->next) {
        JpegSegment s;
        s.marker = m->marker;
        s.payload.assign(m->data, m->data + m->data_length);
        job.segments.push_back(std::move(s));
    }
}

void SettleOrientationAndProfile(JpegJob& job) {
    int orientation = 0;
    for (const JpegSegment& s : job.segments) {
        if (IsExifSegment(s)) {
            orientation = ExifOrientation(s.payload);
            break;
        }
    }
    job.result->orientation = orientation == 0 ? 1 : orientation;
    job.stage->SetOrientation(job.result->orientation);

    // Takes the profile as the picture's or converts its colours through it; a grey picture is
    // saved as RGB, which its RGB profile then describes. A profile that cannot be read, or one
    // made for another kind of colours, would be lost: why, in profileRefusal.
    std::vector<uint8_t> icc = JoinIccSegments(job.segments);
    const ProfileColorSpace space = ProfileSpaceOf(icc);
    if (space == ProfileColorSpace::kUnknown) {
        for (const JpegSegment& s : job.segments) {
            if (IsIccSegment(s)) {
                job.profileRefusal = kProfileUnreadable;
                break;
            }
        }
        return;
    }
    const bool grey = job.source == Source::kGray;
    if (space == ProfileColorSpace::kRgb && (job.source == Source::kRgb || grey)) {
        job.result->profile = std::make_shared<ColorProfile>(std::move(icc));
    } else if ((grey && space == ProfileColorSpace::kGray) ||
               (job.source == Source::kCmyk && space == ProfileColorSpace::kCmyk)) {
        job.toSrgb = std::make_unique<RowsToSrgb16>(icc, space, 1, job.cinfo.saw_Adobe_marker);
        if (!job.toSrgb->Valid()) {
            job.toSrgb.reset();
            job.profileRefusal = kProfileUnreadable;
        }
    } else {
        job.profileRefusal = ProfileMismatch(icc, grey                          ? "grey"
                                                  : job.source == Source::kCmyk ? "CMYK"
                                                                                : "RGB");
    }
}

void ChooseScale(JpegJob& job) {
    const int bound = job.options->bound;
    if (bound <= 0) return;
    const int longer = static_cast<int>(std::max(job.cinfo.image_width, job.cinfo.image_height));
    for (int denom : {8, 4, 2}) {
        if ((longer + denom - 1) / denom >= bound) {
            job.cinfo.scale_num = 1;
            job.cinfo.scale_denom = static_cast<unsigned>(denom);
            return;
        }
    }
}

// Converts one decoded grey or CMYK row into the picture's layout.
void ConvertRow(JpegJob& job, const uint8_t* in, uint8_t* out) {
    const int w = static_cast<int>(job.cinfo.output_width);
    uint16_t* rgb =
        job.layout == PixelLayout::kRgb16 ? reinterpret_cast<uint16_t*>(out) : job.rgb16.data();
    if (job.toSrgb) {
        job.toSrgb->Convert(w, in, rgb);
    } else if (job.source == Source::kGray) {
        GrayToRgb16(in, w, rgb);
    } else {
        CmykToRgb16(in, w, job.cinfo.saw_Adobe_marker, rgb);
    }
    if (job.layout == PixelLayout::kBgr8) Rgb16ToBgr8(rgb, w, out);
}

void ReadRows(JpegJob& job) {
    jpeg_decompress_struct& c = job.cinfo;
    const bool direct = job.source == Source::kRgb;
    constexpr int kBatch = 16;
    const size_t inRow = static_cast<size_t>(c.output_width) * c.output_components;
    if (!direct) job.rowBuffer.resize(inRow * kBatch);
    JSAMPROW rows[kBatch];
    while (c.output_scanline < c.output_height) {
        const int first = static_cast<int>(c.output_scanline);
        const int n = std::min<int>(kBatch, static_cast<int>(c.output_height) - first);
        for (int i = 0; i < n; ++i) {
            rows[i] = direct ? job.view.Row(first + i) : job.rowBuffer.data() + inRow * i;
        }
        const int got = static_cast<int>(jpeg_read_scanlines(&c, rows, static_cast<JDIMENSION>(n)));
        // Suspended, or the data ran out: stop before filling the rest of the picture.
        if (got <= 0 || job.watch.truncated) break;
        if (!direct) {
            for (int i = 0; i < got; ++i) ConvertRow(job, rows[i], job.view.Row(first + i));
        }
    }
}

// Why the file's scans cannot fill its declared picture, found before the picture's memory is
// taken; empty when they may. Only entropy-coded data counts, not the segments around it.
std::string WhyDataCannotFill(JpegJob& job) {
    const jpeg_decompress_struct& c = job.cinfo;
    if (job.scans.tooMany) return "too many scans";
    if (!ScansCoverPicture(job.scans, job.components, c.progressive_mode))
        return "scans of the picture are missing";
    if (job.scans.DataBytes() * 8 >= LeastHuffmanBits(job.components, c.progressive_mode))
        return {};
    const std::string size = std::to_string(c.image_width) + " x " + std::to_string(c.image_height);
    if (!c.arith_code) return "its data is far too short for a picture of " + size + " pixels";
    // Arithmetic coding can hold a plain picture in a few bytes: decode to find out.
    auto probe = std::make_unique<DataEndProbe>();
    std::string why;
    return RunDataEndProbe(*probe, *job.file, &why) ? std::string() : why;
}

// Tells `stage` the size of the segments the library saved (every APPn and COM segment when
// the metadata is read), and of the packet of the first XMP segment, which a save written as
// TIFF parses.
void CountSegments(const jpeg_decompress_struct& c, OutputStage& stage) {
    int64_t bytes = 0, xmp = 0;
    bool xmpSeen = false;
    for (jpeg_saved_marker_ptr m = c.marker_list; m; m = m->next) {
        bytes += m->data_length;
        if (xmpSeen || m->marker != JPEG_APP0 + 1 || m->data_length < kXmpHeaderSize ||
            std::memcmp(m->data, kXmpHeader, kXmpHeaderSize) != 0)
            continue;
        xmpSeen = true;
        xmp = m->data_length - kXmpHeaderSize;
    }
    stage.SetMetadataSize(bytes, xmp);
}

// The library calls; every failure inside them jumps back here.
bool RunDecode(JpegJob& job) {
    jpeg_decompress_struct& c = job.cinfo;
    if (setjmp(job.watch.error.jump)) {
        jpeg_destroy_decompress(&c);
        job.result->error = std::string("damaged JPEG file: ") + job.watch.error.message;
        return false;
    }
    StartLibrary(&c, &job.progress, &job.input, *job.file);
    const bool full = job.options->bound == 0;
    for (int m = 0; m < 16; ++m) {
        if (job.options->readMetadata || m == 1 || m == 2)
            jpeg_save_markers(&c, JPEG_APP0 + m, 0xFFFF);
    }
    if (job.options->readMetadata) jpeg_save_markers(&c, JPEG_COM, 0xFFFF);
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK ||
        !SizeAllowed(c.image_width, c.image_height)) {
        job.result->error =
            SizeRefusal(c.image_width, c.image_height, "JPEG file without a usable picture size");
        jpeg_destroy_decompress(&c);
        return false;
    }
    job.components = ComponentsOf(c);  // the library frees them with its picture
    if (std::string why = WhyDataCannotFill(job); !why.empty()) {
        jpeg_destroy_decompress(&c);
        job.result->error = "damaged JPEG file: " + why;
        return false;
    }
    if (c.jpeg_color_space == JCS_GRAYSCALE && c.num_components == 1) {
        job.source = Source::kGray;
        c.out_color_space = JCS_GRAYSCALE;
    } else if ((c.jpeg_color_space == JCS_CMYK || c.jpeg_color_space == JCS_YCCK) &&
               c.num_components == 4) {
        job.source = Source::kCmyk;
        c.out_color_space = JCS_CMYK;
    } else {
        job.source = Source::kRgb;
        c.out_color_space = JCS_EXT_BGR;
    }
    if (c.jpeg_color_space == JCS_YCbCr && c.num_components == 3) {
        for (int i = 0; i < 3; ++i) {
            job.sampling[i][0] = c.comp_info[i].h_samp_factor;
            job.sampling[i][1] = c.comp_info[i].v_samp_factor;
        }
    }
    job.layout = full && job.source != Source::kRgb ? PixelLayout::kRgb16 : PixelLayout::kBgr8;
    if (job.options->readMetadata) CountSegments(c, *job.stage);
    if (!job.stage->Affordable(c.image_width, c.image_height, job.layout, &job.result->error)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    CollectSegments(job);
    SettleOrientationAndProfile(job);
    ChooseScale(job);
    jpeg_start_decompress(&c);
    job.view = job.stage->Begin(static_cast<int>(c.image_width), static_cast<int>(c.image_height),
                                static_cast<int>(c.output_width), static_cast<int>(c.output_height),
                                job.layout);
    if (!job.view.Valid()) {
        jpeg_destroy_decompress(&c);
        job.result->error = "no memory for the picture";
        return false;
    }
    job.rgb16.resize(static_cast<size_t>(c.output_width) * 3);
    ReadRows(job);
    const bool complete = c.output_scanline == c.output_height && !job.watch.truncated;
    if (complete) jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    if (!complete) {
        job.result->error = "the JPEG file is truncated";
        return false;
    }
    if (job.scans.corruptTable) NoteDamage(job.watch, "a Huffman table is corrupt");
    job.result->damage = job.watch.damage;
    return true;
}

// A stream checked without its picture, with what the check keeps across the library calls
// (outside the frame that calls setjmp, as above).
struct StreamCheck {
    DataEndProbe probe;
    PieceSource tablesSource;
    JpegScans scans;
    std::vector<JpegComponent> components;
    // The stream with zeros put in before the ends of its arithmetic-coded stretches (empty
    // when it is Huffman-coded), and where they are.
    std::vector<uint8_t> zeroed;
    std::vector<ZeroedEnd> zeroedEnds;
};

// The stream with kArithmeticEndZeros zero bytes put in before the end of each of its
// arithmetic-coded stretches, where they are, into `check`; nothing for a Huffman-coded stream.
void PutZerosAtArithmeticEnds(const FileBytes& stream, StreamCheck& check) {
    const std::vector<ArithmeticStretch> stretches = ArithmeticStretches(stream.data, stream.size);
    if (stretches.empty()) return;
    std::vector<uint8_t>& out = check.zeroed;
    out.reserve(stream.size + stretches.size() * kArithmeticEndZeros);
    size_t from = 0;
    for (const ArithmeticStretch& s : stretches) {
        out.insert(out.end(), stream.data + from, stream.data + s.end);
        const size_t shift = out.size() - s.end;
        out.insert(out.end(), kArithmeticEndZeros, 0x00);
        size_t code = s.end;  // the marker's code, after its fill bytes
        while (code < stream.size && stream.data[code] == 0xFF) ++code;
        const bool marker = code < stream.size;
        const bool restart =
            marker && stream.data[code] >= JPEG_RST0 && stream.data[code] <= JPEG_RST0 + 7;
        check.zeroedEnds.push_back({s.lastData + shift, out.size(), restart, !marker});
        from = s.end;
    }
    out.insert(out.end(), stream.data + from, stream.data + stream.size);
}

// Decodes a stream's scans for the checks alone: an eighth of its picture, without colour
// conversion, row by row into one small row. Every component stays needed, so that the decoder
// keeps the averages (DC) of all their blocks for the range check. Empty when the data passes
// every check a file's data gets, else why not.
std::string RunStreamCheck(StreamCheck& check, const FileBytes& tables, const FileBytes& given) {
    DataEndProbe& p = check.probe;
    jpeg_decompress_struct& c = p.cinfo;
    InstallWatch(&c, &p.watch);
    // Arithmetic-coded data is decoded with zeros put in before the ends of its stretches.
    const bool zeroed = !check.zeroed.empty();
    const FileBytes stream = zeroed ? FileBytes{check.zeroed.data(), check.zeroed.size()} : given;
    if (setjmp(p.watch.error.jump)) {
        jpeg_destroy_decompress(&c);
        return p.watch.error.message;
    }
    const JpegScans& scans = check.scans;
    if (tables.size > 0) {
        // The tables first, as a stream of their own; the stream's start of image then resets
        // what a picture's stream sets (its restart interval among them), as in the codec.
        StartLibrary(&c, &p.progress, &check.tablesSource, tables);
        if (jpeg_read_header(&c, FALSE) != JPEG_HEADER_TABLES_ONLY) {
            jpeg_destroy_decompress(&c);
            return {};  // the codec refuses such tables
        }
        UsePieceSource(&c, &p.source, stream);
    } else {
        StartLibrary(&c, &p.progress, &p.source, stream);
    }
    if (zeroed) p.source.zeroedEnds = &check.zeroedEnds;
    if (jpeg_read_header(&c, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&c);
        return "its JPEG data holds no picture";
    }
    if (scans.tooMany) {
        jpeg_destroy_decompress(&c);
        return "too many scans";
    }
    check.components = ComponentsOf(c);
    if (!ScansCoverPicture(scans, check.components, c.progressive_mode)) {
        jpeg_destroy_decompress(&c);
        return "scans of the picture are missing";
    }
    c.scale_num = 1;
    c.scale_denom = 8;
    c.do_fancy_upsampling = FALSE;
    c.dct_method = JDCT_IFAST;
    c.out_color_space = c.jpeg_color_space;
    jpeg_start_decompress(&c);
    p.row.resize(static_cast<size_t>(c.output_width) * static_cast<size_t>(c.output_components));
    JSAMPROW row = p.row.data();
    while (c.output_scanline < c.output_height && !p.watch.truncated) {
        if (jpeg_read_scanlines(&c, &row, 1) != 1) break;
    }
    const bool complete = c.output_scanline == c.output_height && !p.watch.truncated;
    if (complete) jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    if (p.watch.damage[0] != '\0') return p.watch.damage;
    if (!complete || p.watch.truncated) return "its JPEG data is truncated";
    if (scans.corruptTable) return "a Huffman table is corrupt";
    return {};
}

}  // namespace

void InstallJpegError(jpeg_common_struct* common, JpegError* error) {
    common->err = jpeg_std_error(&error->mgr);
    error->mgr.error_exit = ErrorExit;
    error->mgr.emit_message = DropMessage;
    error->mgr.output_message = OutputMessage;
    error->message[0] = '\0';
}

bool DecodeJpeg(const FileBytes& file, const DecodeOptions& options, OutputStage& stage,
                DecodeResult* result) {
    auto job = std::make_unique<JpegJob>();
    job->file = &file;
    job->options = &options;
    job->stage = &stage;
    job->result = result;
    InstallWatch(&job->cinfo, &job->watch);
    job->scans = WalkJpegScans(file.data, file.size);
    if (!RunDecode(*job)) return false;
    if (options.readMetadata) {
        auto metadata = std::make_shared<SourceMetadata>();
        metadata->format = FileFormat::kJpeg;
        metadata->jpegSegments = std::move(job->segments);
        metadata->jpegXmpReadings = JpegXmpReadings(metadata->jpegSegments);
        if (!options.creatorTool.empty()) {
            metadata->jpegXmpRewrites = JpegXmpRewrites(
                metadata->jpegSegments, metadata->jpegXmpReadings, options.creatorTool);
            metadata->jpegXmpRewriteTool = options.creatorTool;
        }
        metadata->metadataRefusal = std::move(job->profileRefusal);
        std::memcpy(metadata->jpegSampling, job->sampling, sizeof job->sampling);
        KeepJpegTrailer(file.data, file.size, job->scans.pictureEnd, metadata.get());
        result->metadata = std::move(metadata);
    }
    return stage.Finish(result);
}

std::string JpegStreamDamage(const FileBytes& tables, const FileBytes& stream) {
    auto check = std::make_unique<StreamCheck>();
    check->scans = WalkJpegScans(stream.data, stream.size);
    if (tables.size > 0 && WalkJpegScans(tables.data, tables.size).corruptTable)
        check->scans.corruptTable = true;
    PutZerosAtArithmeticEnds(stream, *check);
    return RunStreamCheck(*check, tables, stream);
}

}  // namespace platform::imaging::detail
