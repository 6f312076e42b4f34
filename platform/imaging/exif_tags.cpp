#include "platform/imaging/exif_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "platform/imaging/codec_internal.h"
#include "platform/imaging/tiff_options.h"
#include "platform/imaging/xmp_packet.h"

// exiv2 0.27's headers use std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace platform::imaging {

struct TiffTags {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    std::string xmpPacket;
    Exiv2::ByteOrder byteOrder = Exiv2::bigEndian;
    // Made from another format's metadata: the save checks that every item arrived.
    bool converted = false;
};

namespace detail {

namespace {

constexpr char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
constexpr size_t kXmpHeaderSize = sizeof kXmpHeader;  // with its terminating zero
constexpr size_t kMaxSegmentPayload = 65533;

// What exiv2 says of errors while it is in use (null while it is not), and whether memory ran
// out as it was kept.
std::string* g_exiv2Said = nullptr;
bool g_exiv2SaidLost = false;

void KeepExiv2Message(int, const char* text) {
    if (!g_exiv2Said || !text) return;
    try {
        g_exiv2Said->append(text);
    } catch (...) {
        g_exiv2SaidLost = true;
    }
}

// exiv2 keeps process-wide state (XMP toolkit, namespace registry); one user at a time.
std::mutex& Exiv2Lock() {
    static std::mutex lock;
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::error);
        Exiv2::LogMsg::setHandler(KeepExiv2Message);
        Exiv2::XmpParser::initialize();
    });
    return lock;
}

// True when exiv2's words say that it could not make an XML parser for an XMP packet, which
// fails only when memory runs out (its check before the parse throws this, its XMP toolkit
// says it).
bool SaysXmpParserNotMade(const std::string& said) {
    return said.find("Could not create expat parser") != std::string::npos ||
           said.find("Failure creating Expat parser") != std::string::npos;
}

// One use of exiv2: its lock held, and what it says of errors meanwhile kept. Its XMP toolkit
// tells of a failed allocation only so ("XMP Toolkit error 13: std::bad_alloc"), reading the
// packet as none.
class Exiv2Use {
  public:
    Exiv2Use() : hold_(Exiv2Lock()) {
        g_exiv2Said = &said_;
        g_exiv2SaidLost = false;
    }
    ~Exiv2Use() { g_exiv2Said = nullptr; }
    Exiv2Use(const Exiv2Use&) = delete;
    Exiv2Use& operator=(const Exiv2Use&) = delete;

    // Throws std::bad_alloc when exiv2 said that memory ran out.
    void ThrowIfMemoryRanOut() const {
        if (g_exiv2SaidLost || SaysMemoryRanOut(said_) || SaysXmpParserNotMade(said_))
            throw std::bad_alloc();
    }
    // Where what exiv2 says next begins, and what it said since then.
    size_t Mark() const { return said_.size(); }
    std::string SaidSince(size_t mark) const { return said_.substr(std::min(mark, said_.size())); }

  private:
    std::lock_guard<std::mutex> hold_;
    std::string said_;
};

// The items that describe how a TIFF's pixels are stored; the written file has its own.
const char* const kLayoutKeys[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.ColorMap",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGTables",
    "Exif.Image.YCbCrCoefficients",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.YCbCrPositioning",
    "Exif.Image.SubIFDs",
    "Exif.Image.InkSet",
    "Exif.Image.InterColorProfile",
    "Exif.Image.XMLPacket",
};

// Further items that describe how a TIFF's samples were stored (grey response, fax and old JPEG
// coding, inks, sample ranges, a sensor's colour pattern): a TIFF written as 8- or 16-bit RGB
// has none of them, and exiv2 takes them from the written file.
const char* const kStorageKeys[] = {
    "Exif.Image.GrayResponseUnit",
    "Exif.Image.GrayResponseCurve",
    "Exif.Image.T4Options",
    "Exif.Image.T6Options",
    "Exif.Image.InkNames",
    "Exif.Image.NumberOfInks",
    "Exif.Image.DotRange",
    "Exif.Image.TargetPrinter",
    "Exif.Image.SMinSampleValue",
    "Exif.Image.SMaxSampleValue",
    "Exif.Image.TransferRange",
    "Exif.Image.Indexed",
    "Exif.Image.JPEGProc",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.JPEGRestartInterval",
    "Exif.Image.JPEGLosslessPredictors",
    "Exif.Image.JPEGPointTransforms",
    "Exif.Image.JPEGQTables",
    "Exif.Image.JPEGDCTables",
    "Exif.Image.JPEGACTables",
    "Exif.Image.CFARepeatPatternDim",
    "Exif.Image.CFAPattern",
};

// The TIFF/EP tags of the first directory (spectral sensitivity, OECF, compressed bits per
// pixel, sensing method) that exiv2 also takes from the written file: SetPictureTags writes them
// with the source's type, and the save then puts back the source's bytes of their values.
const uint16_t kEpTags[] = {0x8824, 0x8828, 0x9102, 0x9217};

bool IsEpTag(uint16_t tag) {
    return std::find(std::begin(kEpTags), std::end(kEpTags), tag) != std::end(kEpTags);
}

// The number of bits of the samples a transfer function of `entries` values is made for (one
// curve or three of 1 << bits entries); 0 when it is made for none.
int CurveBits(long entries) {
    if (entries > 0 && entries % 3 == 0) entries /= 3;
    for (int bits = 1; bits <= 16; ++bits) {
        if (entries == long{1} << bits) return bits;
    }
    return 0;
}

// The first item of the first directory that exiv2 takes from the written file (beside the
// layout and storage items, which the written file has of its own or drops) and that the pixel
// writer and SetPictureTags do not write: a resolution without its other half, a unit outside
// the three, a value of a count that a writer of such tags does not take, a clipping path
// without its units. Empty when every one is written. The save asks this too, before the write.
std::string NotCarried(const Exiv2::ExifData& exif) {
    const auto count = [&exif](const char* key) -> long {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? 0 : it->count();
    };
    const auto photometric = exif.findKey(Exiv2::ExifKey("Exif.Image.PhotometricInterpretation"));
    const bool rgb = photometric != exif.end() && photometric->count() == 1 &&
                     photometric->toLong() == PHOTOMETRIC_RGB;
    for (const Exiv2::Exifdatum& d : exif) {
        if (d.groupName() != "Image") continue;
        const long n = d.count();
        bool written = true;
        switch (d.tag()) {
            case 0x011A:  // XResolution
            case 0x011B:  // YResolution
                written =
                    count("Exif.Image.XResolution") == 1 && count("Exif.Image.YResolution") == 1;
                break;
            case 0x0128:  // ResolutionUnit
                written = n == 1 && d.toLong() >= RESUNIT_NONE && d.toLong() <= RESUNIT_CENTIMETER;
                break;
            case 0x013E:  // WhitePoint
            case 0x0129:  // PageNumber
            case 0x0141:  // HalftoneHints
                written = n == 2;
                break;
            case 0x013F:  // PrimaryChromaticities
                written = n == 6;
                break;
            case 0x0214:  // ReferenceBlackWhite: levels of YCbCr samples are dropped
                written = !rgb || n == 6;
                break;
            case 0x012D:  // TransferFunction
                written = CurveBits(n) > 0;
                break;
            case 0x0157:  // ClipPath
                written = d.size() > 0 && count("Exif.Image.XClipPathUnits") == 1;
                break;
            case 0x0158:  // XClipPathUnits
                written = n == 1 && count("Exif.Image.ClipPath") > 0;
                break;
            case 0x0159:  // YClipPathUnits
                written = n == 1 && count("Exif.Image.ClipPath") > 0 &&
                          count("Exif.Image.XClipPathUnits") == 1;
                break;
            default:
                // Of the types a TIFF file knows: libtiff writes no other.
                if (IsEpTag(d.tag())) written = d.typeId() >= 1 && d.typeId() <= 12 && n > 0;
                break;
        }
        if (!written) return d.key();
    }
    return {};
}

// Throws std::bad_alloc when exiv2's failure to parse `packet`, of which it said `said`, was a
// shortage of memory. Its check before the parse and its XMP toolkit both parse with expat, and
// both name a failed allocation inside it only as the packet's fault ("XMP Toolkit error 201");
// a packet that our own reading with expat finds well-formed gives that error in no other way.
void ThrowIfXmpParseRanOutOfMemory(const std::string& said, const std::string& packet) {
    if (SaysXmpParserNotMade(said)) throw std::bad_alloc();
    if (said.find("XMP Toolkit error 201") != std::string::npos &&
        ReadXmpProperties(packet, nullptr))
        throw std::bad_alloc();
}

// exiv2's parse of `packet` into `xmp`; false when the packet cannot be parsed. A shortage of
// memory throws std::bad_alloc, also where exiv2 tells of it as a packet it cannot parse.
bool DecodeXmp(const Exiv2Use& use, const std::string& packet, Exiv2::XmpData* xmp) {
    const size_t mark = use.Mark();
    int status = 0;
    try {
        status = Exiv2::XmpParser::decode(*xmp, packet);
    } catch (const std::exception& e) {
        if (SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        throw;
    }
    if (status == 0) return true;
    ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark), packet);
    use.ThrowIfMemoryRanOut();
    return false;
}

// True when `rewritten` holds every property of `source`, as our own reading of both finds them
// (exiv2 keys properties by prefix, and merges namespaces that a packet binds to one prefix).
// False also when either cannot be read so: nothing shows that the rewrite loses nothing.
bool KeepsEveryProperty(const std::string& source, const std::string& rewritten) {
    XmpProperties before, after;
    return ReadXmpProperties(source, &before) && ReadXmpProperties(rewritten, &after) &&
           HoldsEveryProperty(after, before);
}

// The packet with xmp:CreatorTool set to `text`; false (packet unchanged) when it has none, when
// it cannot be parsed, or when the rewritten packet would not hold every property of it. A
// shortage of memory throws std::bad_alloc.
bool ReplaceCreatorTool(const Exiv2Use& use, std::string* packet, const std::string& text) {
    if (packet->find("CreatorTool") == std::string::npos) return false;
    Exiv2::XmpData xmp;
    if (!DecodeXmp(use, *packet, &xmp)) return false;
    if (xmp.findKey(Exiv2::XmpKey("Xmp.xmp.CreatorTool")) == xmp.end()) return false;
    xmp["Xmp.xmp.CreatorTool"] = text;
    std::string out;
    if (Exiv2::XmpParser::encode(out, xmp, Exiv2::XmpParser::useCompactFormat) != 0) {
        use.ThrowIfMemoryRanOut();
        return false;
    }
    if (!KeepsEveryProperty(*packet, out)) return false;
    *packet = std::move(out);
    return true;
}

// One IPTC record: its record and dataset numbers and its value's bytes.
struct IptcRecord {
    uint16_t record = 0;
    uint16_t dataset = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The records of an IPTC block, up to the first byte that starts none (the padding of a TIFF
// tag counted in 4-byte units, or a record cut short).
std::vector<IptcRecord> IptcRecords(const uint8_t* p, size_t n) {
    std::vector<IptcRecord> records;
    size_t i = 0;
    while (i + 5 <= n && p[i] == 0x1C) {
        IptcRecord r;
        r.record = p[i + 1];
        r.dataset = p[i + 2];
        size_t length = (size_t{p[i + 3]} << 8) | p[i + 4];
        i += 5;
        if (length & 0x8000) {  // an extended record: the length's own size follows
            const size_t bytes = length & 0x7FFF;
            if (bytes == 0 || bytes > 4 || i + bytes > n) break;
            length = 0;
            for (size_t k = 0; k < bytes; ++k) length = (length << 8) | p[i++];
        }
        if (length > n - i) break;
        r.data = p + i;
        r.size = length;
        records.push_back(r);
        i += length;
    }
    return records;
}

// The records with each value kept as its bytes, so that a write gives them back unchanged
// (dates and times included, whatever their form).
Exiv2::IptcData RawIptc(const std::vector<IptcRecord>& records) {
    Exiv2::IptcData iptc;
    for (const IptcRecord& r : records) {
        Exiv2::DataValue value(Exiv2::undefined);
        value.read(r.data, static_cast<long>(r.size));
        iptc.add(Exiv2::IptcKey(r.dataset, r.record), &value);
    }
    return iptc;
}

// The IPTC block (resource 0x0404) of a block of image resources; false when it has none.
bool ResourceIptc(const std::vector<uint8_t>& irb, const uint8_t** data, size_t* size) {
    const uint8_t* p = irb.data();
    const size_t n = irb.size();
    size_t i = 0;
    while (i + 12 <= n) {
        if (std::memcmp(p + i, "8BIM", 4) != 0 && std::memcmp(p + i, "PHUT", 4) != 0 &&
            std::memcmp(p + i, "AgHg", 4) != 0 && std::memcmp(p + i, "DCSR", 4) != 0 &&
            std::memcmp(p + i, "MeSa", 4) != 0)
            return false;
        const uint32_t id = Big16(p + i + 4);
        const size_t name = (size_t{p[i + 6]} + 2) & ~size_t{1};  // a Pascal string, even
        size_t at = i + 6 + name;
        if (at + 4 > n) return false;
        const size_t length = Big32(p + at);
        at += 4;
        if (length > n - at) return false;
        if (id == 0x0404) {
            *data = p + at;
            *size = length;
            return true;
        }
        i = at + length + (length & 1);
    }
    return false;
}

// The bytes of an Exif item as the file holds them; empty when there is none.
std::vector<uint8_t> ItemBytes(const Exiv2::ExifData& exif, const char* key,
                               Exiv2::ByteOrder order) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->size() <= 0) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(it->size()));
    it->copy(bytes.data(), order);
    return bytes;
}

// A TIFF may hold its IPTC twice, in its IPTC tag and in its image resources; the one with more
// records is taken (a writer that counted the tag's bytes as 4-byte units cut it to a quarter,
// and kept it whole in the resources). Null when neither can be read as records.
std::unique_ptr<Exiv2::IptcData> WholeIptc(const Exiv2::ExifData& exif, Exiv2::ByteOrder order) {
    const std::vector<uint8_t> tag = ItemBytes(exif, "Exif.Image.IPTCNAA", order);
    const std::vector<uint8_t> irb = ItemBytes(exif, "Exif.Image.ImageResources", order);
    std::vector<IptcRecord> best = IptcRecords(tag.data(), tag.size());
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (ResourceIptc(irb, &data, &size)) {
        std::vector<IptcRecord> resources = IptcRecords(data, size);
        if (resources.size() > best.size()) best = std::move(resources);
    }
    if (best.empty()) return nullptr;
    return std::make_unique<Exiv2::IptcData>(RawIptc(best));
}

// The IPTC records of a TIFF's IPTC tag and of its image resources, when it holds both and they
// differ: a save writes each back as it was read. False when it does not.
bool TwoIptcCopies(const Exiv2::ExifData& exif, Exiv2::ByteOrder order, std::vector<uint8_t>* tag,
                   std::vector<uint8_t>* irb) {
    *tag = ItemBytes(exif, "Exif.Image.IPTCNAA", order);
    *irb = ItemBytes(exif, "Exif.Image.ImageResources", order);
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (tag->empty() || !ResourceIptc(*irb, &data, &size)) return false;
    const std::vector<IptcRecord> a = IptcRecords(tag->data(), tag->size());
    const std::vector<IptcRecord> b = IptcRecords(data, size);
    const auto same = [](const IptcRecord& x, const IptcRecord& y) {
        return x.record == y.record && x.dataset == y.dataset && x.size == y.size &&
               std::memcmp(x.data, y.data, x.size) == 0;
    };
    return !std::equal(a.begin(), a.end(), b.begin(), b.end(), same);
}

// True when the bytes hold more than padding (zeros and white space).
bool HoldsData(const std::vector<uint8_t>& bytes) {
    return std::any_of(bytes.begin(), bytes.end(), [](uint8_t b) {
        return b != 0 && b != ' ' && b != '\t' && b != '\n' && b != '\r';
    });
}

// True when exiv2, given `iptc`, writes back all that the IPTC block `bytes` holds: records it
// reads as `iptc` holds them (in any order of records, which it sorts), and after them padding
// alone.
bool WritesBackWhole(const std::vector<uint8_t>& bytes, const Exiv2::IptcData& iptc) {
    const std::vector<IptcRecord> records = IptcRecords(bytes.data(), bytes.size());
    size_t end = 0;
    for (const IptcRecord& r : records) end = static_cast<size_t>(r.data + r.size - bytes.data());
    if (HoldsData(std::vector<uint8_t>(bytes.begin() + static_cast<long>(end), bytes.end())))
        return false;
    const Exiv2::DataBuf read = Exiv2::IptcParser::encode(RawIptc(records));
    const Exiv2::DataBuf given = Exiv2::IptcParser::encode(iptc);
    return read.size_ == given.size_ &&
           (read.size_ == 0 || std::memcmp(read.pData_, given.pData_, read.size_) == 0);
}

// The IPTC tag and the image resources of a TIFF's tags, when a save writes them back as they
// were read rather than as exiv2 writes them: exiv2 writes one set of records into both, as
// records alone, and drops image resources it cannot walk. True when the tag holds more than
// records that exiv2 writes back (another program's block, as libvips copies a JPEG's
// Photoshop segment into it, or records that differ from those of the image resources), or the
// image resources cannot be walked by exiv2 or hold an IPTC block it would not write back.
bool CarriedIptcCopies(const TiffTags& tags, std::vector<uint8_t>* tag, std::vector<uint8_t>* irb) {
    if (TwoIptcCopies(tags.exif, tags.byteOrder, tag, irb)) return true;
    if (!tag->empty() && !WritesBackWhole(*tag, tags.iptc)) return true;
    if (irb->empty()) return false;
    const Exiv2::byte* record = nullptr;
    uint32_t header = 0, size = 0;
    if (Exiv2::Photoshop::locateIptcIrb(irb->data(), static_cast<long>(irb->size()), &record,
                                        &header, &size) < 0)
        return true;
    const uint8_t* data = nullptr;
    size_t length = 0;
    return ResourceIptc(*irb, &data, &length) &&
           !WritesBackWhole(std::vector<uint8_t>(data, data + length), tags.iptc);
}

// Sets the IPTC tag, the image resources and the XMP packet of the TIFF file at `path` to `tag`,
// `irb` and `xmp` (each that is not empty), in a new first directory, as tiffset does; false when
// the file cannot be rewritten.
bool RewriteRawTags(const std::string& path, const std::vector<uint8_t>& tag,
                    const std::vector<uint8_t>& irb, const std::string& xmp) {
    std::string message;
    TIFFOpenOptions* opts = QuietTiffOptions(&message);
    if (!opts) return false;
    TIFF* tif = TIFFOpenExt(path.c_str(), "r+", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif) return false;
    const bool set =
        (tag.empty() ||
         TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(tag.size()), tag.data())) &&
        (irb.empty() ||
         TIFFSetField(tif, TIFFTAG_PHOTOSHOP, static_cast<uint32_t>(irb.size()), irb.data())) &&
        (xmp.empty() ||
         TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(xmp.size()), xmp.data()));
    const bool written = set && TIFFRewriteDirectory(tif) == 1;
    TIFFClose(tif);
    return written && message.empty();
}

// Items a save sets itself, or that only point at others: not compared after a conversion.
bool SetBySave(const std::string& key) {
    return key == "Exif.Image.Software" || key == "Exif.Image.ExifTag" ||
           key == "Exif.Image.GPSTag" || key == "Exif.Photo.InteroperabilityTag" ||
           key == "Exif.Photo.MakerNote";
}

// The first item of `wanted` that `got` lacks (a maker note's items are compared one by one);
// empty when it has all.
std::string FirstMissing(const Exiv2::ExifData& wanted, const Exiv2::ExifData& got) {
    for (const Exiv2::Exifdatum& d : wanted) {
        if (SetBySave(d.key())) continue;
        if (got.findKey(Exiv2::ExifKey(d.key())) == got.end()) return d.key();
    }
    return {};
}

void EraseAll(Exiv2::ExifData* exif, const char* key) {
    Exiv2::ExifData::iterator it;
    while ((it = exif->findKey(Exiv2::ExifKey(key))) != exif->end()) exif->erase(it);
}

}  // namespace

namespace {

// The bytes of a value of each TIFF type; 1 for a type exiv2 does not know, which it reads as
// bytes.
uint64_t TypeBytes(uint32_t type) {
    switch (type) {
        case 3:  // SHORT
        case 8:  // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 1;
    }
}

// The directories of a classic TIFF file as its bytes hold them, each read whole once.
class FileDirectories {
  public:
    explicit FileDirectories(int fd) : fd_(fd) {
        struct stat st {};
        if (::fstat(fd, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
        uint8_t head[8] = {};
        ok_ = Read(0, 8, head) &&
              ((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'));
        little_ = head[0] == 'I';
        if (ok_) first_ = U32(head + 4);
    }
    bool Ok() const { return ok_; }
    bool Little() const { return little_; }
    uint64_t First() const { return first_; }
    uint32_t U16(const uint8_t* p) const { return little_ ? Little16(p) : Big16(p); }
    uint32_t U32(const uint8_t* p) const { return little_ ? Little32(p) : Big32(p); }

    // The entries of the directory at `at`, 12 bytes each, in one read; false when it does not
    // lie inside the file.
    bool Entries(uint64_t at, std::vector<uint8_t>* entries) const {
        uint8_t two[2];
        if (at < 8 || !Read(at, 2, two)) return false;
        const uint64_t count = U16(two);
        if (at + 2 + 12 * count > size_) return false;
        entries->resize(static_cast<size_t>(12 * count));
        return count == 0 || Read(at + 2, entries->size(), entries->data());
    }

    // Why exiv2's items of group `group` (and of the directories this one points at) lack an
    // entry of the directory at `at`, or hold it cut short; empty when they hold every one. A
    // directory already walked as one of `group` (pointed at again, or in a loop) is not walked
    // again, so that the walk grows with the file's size.
    std::string Unread(uint64_t at, const char* group, const Exiv2::ExifData& exif) const {
        if (!indexed_) Index(exif);
        if (!walked_.insert({GroupNumber(group), at}).second) return {};
        std::vector<uint8_t> entries;
        if (!Entries(at, &entries)) return DirectoryRefusal(group);
        const uint64_t count = entries.size() / 12;
        // exiv2 takes a directory of more entries for damage and reads none of them.
        if (count > kMostEntriesRead) {
            return DirectoryRefusal(group) + ": it has more than " +
                   std::to_string(kMostEntriesRead) + " entries";
        }
        CountDirectoryEntries(count);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = entries.data() + 12 * i;
            const uint32_t tag = U16(e);
            const uint64_t bytes = U32(e + 4) * TypeBytes(U16(e + 2));
            if (const char* sub = SubDirectory(group, tag)) {
                const uint64_t offset = U32(e + 8);
                if (offset == 0) continue;  // points at nothing: nothing to lose
                if (std::string why = Unread(offset, sub, exif); !why.empty()) return why;
                continue;
            }
            // A maker note is read as the items of its maker's groups, and sub-pictures are
            // not metadata (a file holding any is refused as a whole).
            if (bytes == 0 || tag == 0x927C || tag == 0xC634 || tag == 0x014A) continue;
            const auto item = largest_.find(Key(GroupNumber(group), tag));
            if (item == largest_.end() || item->second < bytes) {
                return "its Exif item " + Exiv2::ExifKey(static_cast<uint16_t>(tag), group).key() +
                       " cannot be read";
            }
        }
        return {};
    }

  private:
    bool Read(uint64_t at, size_t n, uint8_t* out) const {
        return at + n <= size_ && ReadAt(fd_, at, n, out) == n;
    }
    // The group of the directory an entry of `group` points at with `tag`; null for a value.
    static const char* SubDirectory(const std::string& group, uint32_t tag) {
        if (group == "Image" && tag == 0x8769) return "Photo";
        if (group == "Image" && tag == 0x8825) return "GPSInfo";
        if (group == "Photo" && tag == 0xA005) return "Iop";
        return nullptr;
    }
    // The groups of the directories walked, numbered; 0 for any other.
    static uint32_t GroupNumber(const std::string& group) {
        return group == "Image"     ? 1
               : group == "Photo"   ? 2
               : group == "GPSInfo" ? 3
               : group == "Iop"     ? 4
                                    : 0;
    }
    static uint32_t Key(uint32_t group, uint32_t tag) { return group << 16 | tag; }
    // The largest size of exiv2's items of each group and tag of the walked directories.
    void Index(const Exiv2::ExifData& exif) const {
        for (const Exiv2::Exifdatum& d : exif) {
            const uint32_t group = GroupNumber(d.groupName());
            if (group == 0 || d.size() <= 0) continue;
            uint64_t& largest = largest_[Key(group, d.tag())];
            largest = std::max(largest, static_cast<uint64_t>(d.size()));
        }
        indexed_ = true;
    }
    static constexpr uint64_t kMostEntriesRead = 256;
    static std::string DirectoryRefusal(const std::string& group) {
        const char* name = group == "Image"     ? "first"
                           : group == "Photo"   ? "Exif"
                           : group == "GPSInfo" ? "GPS"
                                                : "interoperability";
        return std::string("its ") + name + " directory cannot be read";
    }

    int fd_;
    uint64_t size_ = 0;
    bool ok_ = false;
    bool little_ = true;
    uint64_t first_ = 0;
    // What the walk learnt so far (a check of the file's directories is one walk).
    mutable bool indexed_ = false;
    mutable std::unordered_map<uint32_t, uint64_t> largest_;
    mutable std::set<std::pair<uint32_t, uint64_t>> walked_;
};

// Why an item of `tags`, read by exiv2 from the file open as `fd`, is not the file's whole item
// or would not be written back; empty when every one is kept.
std::string WhyTagsNotWhole(int fd, const TiffTags& tags) {
    const Exiv2::ExifData& exif = tags.exif;
    if (exif.findKey(Exiv2::ExifKey("Exif.Image.SubIFDs")) != exif.end())
        return "a TIFF file with sub-pictures is not saved: only its main picture was opened";
    const FileDirectories file(fd);
    if (!file.Ok()) return "its TIFF tags cannot be read";
    if (std::string why = file.Unread(file.First(), "Image", exif); !why.empty()) return why;
    // The IPTC tag, image resources and XMP packet that exiv2 would not write back whole are put
    // back as they were read, and what the TIFF writer cannot write is asked by
    // WhyNotWrittenAsTiff.
    return {};
}

// Puts the bytes of the source's TIFF/EP items (`exif`) into the values of their entries in the
// first directory of the TIFF file at `path` (written with their type and count: libtiff writes
// a rational as the nearest of its own). False when an entry is missing or of another type or
// count, or the file cannot be written.
bool PutBackEpValues(const std::string& path, const Exiv2::ExifData& exif) {
    std::vector<const Exiv2::Exifdatum*> items;
    for (uint16_t tag : kEpTags) {
        const auto it = exif.findKey(Exiv2::ExifKey(tag, "Image"));
        if (it != exif.end()) items.push_back(&*it);
    }
    if (items.empty()) return true;
    const Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) return false;
    const FileDirectories file(fd.get());
    std::vector<uint8_t> table;
    if (!file.Ok() || !file.Entries(file.First(), &table)) return false;
    for (const Exiv2::Exifdatum* d : items) {
        std::vector<uint8_t> bytes(static_cast<size_t>(d->size()));
        d->copy(bytes.data(), file.Little() ? Exiv2::littleEndian : Exiv2::bigEndian);
        bool put = false;
        for (size_t e = 0; e < table.size() && !put; e += 12) {
            const uint8_t* entry = &table[e];
            if (file.U16(entry) != d->tag()) continue;
            if (file.U16(entry + 2) != static_cast<uint32_t>(d->typeId()) ||
                file.U32(entry + 4) != static_cast<uint32_t>(d->count()))
                return false;
            const uint64_t at = bytes.size() <= 4 ? file.First() + 2 + e + 8 : file.U32(entry + 8);
            put = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                  static_cast<ssize_t>(bytes.size());
        }
        if (!put) return false;
    }
    return true;
}

// The XMP packet that a save writes for a TIFF whose items exiv2 read into `image` after
// `mark`: exiv2's serialisation of what it read, or the file's own packet byte for byte where
// that would not hold every property of it, or where exiv2 read no property from a packet it
// parses (one that holds none) or cannot parse. A shortage of memory throws std::bad_alloc.
std::string TiffXmpPacket(const Exiv2Use& use, size_t mark, Exiv2::Image& image,
                          const TiffTags& tags) {
    const std::vector<uint8_t> bytes = ItemBytes(tags.exif, "Exif.Image.XMLPacket", tags.byteOrder);
    std::string serialised = image.xmpPacket();
    use.ThrowIfMemoryRanOut();
    if (!HoldsData(bytes)) return serialised;
    const std::string own(bytes.begin(), bytes.end());
    // exiv2 parses the packet from its first '<'.
    const size_t start = own.find('<');
    const std::string parsed = start == std::string::npos ? std::string() : own.substr(start);
    if (serialised.empty()) {
        // A packet exiv2 cannot parse, or reads no property from: the save writes it back as
        // its bytes. A parse that failed for want of memory throws.
        ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark), parsed);
        return own;
    }
    XmpProperties source;
    if (ReadXmpProperties(parsed, &source)) {
        XmpProperties kept;
        if (!ReadXmpProperties(serialised, &kept) || !HoldsEveryProperty(kept, source)) return own;
    }
    return serialised;
}

}  // namespace

std::shared_ptr<const TiffTags> ReadTiffTags(int fd, const std::string& path,
                                             std::string* refusal) {
    Exiv2Use use;
    const auto cannot = [refusal](std::string why) {
        *refusal = std::move(why);
        return std::shared_ptr<const TiffTags>();
    };
    try {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return cannot("its TIFF tags cannot be read");
        const size_t mark = use.Mark();
        image->readMetadata();
        auto tags = std::make_shared<TiffTags>();
        tags->exif = image->exifData();
        tags->byteOrder = image->byteOrder();
        if (auto whole = WholeIptc(tags->exif, tags->byteOrder)) {
            tags->iptc = std::move(*whole);
        } else {
            tags->iptc = image->iptcData();
        }
        tags->xmpPacket = TiffXmpPacket(use, mark, *image, *tags);
        use.ThrowIfMemoryRanOut();
        if (std::string why = WhyTagsNotWhole(fd, *tags); !why.empty()) return cannot(why);
        return tags;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // exiv2 says so when it cannot map the file or take memory for an item, or make a
        // parser for the XMP packet.
        use.ThrowIfMemoryRanOut();
        if (SaysMemoryRanOut(e.what()) || SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        return cannot(std::string("its TIFF tags cannot be read (") + e.what() + ")");
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return cannot("its TIFF tags cannot be read");
    }
}

namespace {

// The values of an Exif item as numbers; empty when it is missing or holds another count.
template <typename T>
std::vector<T> ItemValues(const Exiv2::ExifData& exif, const char* key, long count) {
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    if (it == exif.end() || it->count() != count) return {};
    std::vector<T> values(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        if constexpr (std::is_floating_point_v<T>) {
            values[static_cast<size_t>(i)] = static_cast<T>(it->toFloat(i));
        } else {
            values[static_cast<size_t>(i)] = static_cast<T>(it->toLong(i));
        }
    }
    return values;
}

// The source's transfer function for samples of `bits` bits, one curve or three: a curve made for
// samples of another size is carried over to these, each value of a source sample keeping its
// entry (value k of b bits is written as k * (2^bits - 1) / (2^b - 1); entries between are
// interpolated linearly). Empty when there is none.
std::vector<uint16_t> WrittenCurves(const Exiv2::ExifData& exif, int bits) {
    const auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.TransferFunction"));
    if (it == exif.end()) return {};
    const long count = it->count();
    const int sourceBits = CurveBits(count);
    if (sourceBits == 0) return {};
    const auto values = ItemValues<uint16_t>(exif, "Exif.Image.TransferFunction", count);
    const long from = long{1} << sourceBits;
    const long curves = count / from;
    if (sourceBits == bits) return values;
    const long to = long{1} << bits;
    std::vector<uint16_t> out(static_cast<size_t>(curves * to));
    for (long c = 0; c < curves; ++c) {
        const std::vector<int64_t> curve(values.begin() + c * from,
                                         values.begin() + (c + 1) * from);
        for (long j = 0; j < to; ++j) {
            // Entry j lies at (j * (from - 1)) / (to - 1) of the source curve.
            const int64_t at = int64_t{j} * (from - 1);
            const int64_t k = at / (to - 1), rest = at % (to - 1);
            int64_t v = curve[static_cast<size_t>(k)];
            if (rest != 0) {
                const int64_t step = (curve[static_cast<size_t>(k + 1)] - v) * rest;
                const int64_t half = (to - 1) / 2;
                v += step >= 0 ? (step + half) / (to - 1) : -((-step + half) / (to - 1));
            }
            out[static_cast<size_t>(c * to + j)] = static_cast<uint16_t>(v);
        }
    }
    return out;
}

// Sets in `tif` a TIFF/EP tag of the first directory with the type and values of the source's
// item (rationals as the nearest floats libtiff takes: the save puts back their bytes).
void SetEpTag(TIFF* tif, const Exiv2::Exifdatum& d) {
    static char kName[] = "TIFF/EP tag";  // libtiff keeps the pointer
    const long n = d.count();
    const auto type = static_cast<TIFFDataType>(d.typeId());
    if (n <= 0 || type < TIFF_BYTE || type > TIFF_DOUBLE) return;
    const TIFFFieldInfo info = {d.tag(), TIFF_VARIABLE2, TIFF_VARIABLE2, type, FIELD_CUSTOM, 1,
                                1,       kName};
    if (TIFFMergeFieldInfo(tif, &info, 1) != 0) return;
    const auto count = static_cast<uint32_t>(n);
    if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL) {
        std::vector<float> values(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) values[static_cast<size_t>(i)] = d.toFloat(i);
        TIFFSetField(tif, d.tag(), count, values.data());
        return;
    }
    // The values in the order of this machine, as libtiff takes them.
    std::vector<uint8_t> bytes(static_cast<size_t>(d.size()));
    const uint16_t one = 1;
    const bool little = *reinterpret_cast<const uint8_t*>(&one) == 1;
    d.copy(bytes.data(), little ? Exiv2::littleEndian : Exiv2::bigEndian);
    TIFFSetField(tif, d.tag(), count, bytes.data());
}

}  // namespace

void SetPictureTags(TIFF* tif, const TiffTags& tags, int bitsPerSample) {
    Exiv2Use use;
    try {
        const Exiv2::ExifData& exif = tags.exif;
        if (auto v = ItemValues<float>(exif, "Exif.Image.WhitePoint", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_WHITEPOINT, v.data());
        if (auto v = ItemValues<float>(exif, "Exif.Image.PrimaryChromaticities", 6); !v.empty())
            TIFFSetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, v.data());
        // Levels of the source's RGB samples; those of YCbCr samples describe no RGB picture.
        const auto photometric = ItemValues<int>(exif, "Exif.Image.PhotometricInterpretation", 1);
        const bool rgb = !photometric.empty() && photometric[0] == PHOTOMETRIC_RGB;
        if (auto v = ItemValues<float>(exif, "Exif.Image.ReferenceBlackWhite", 6);
            rgb && !v.empty())
            TIFFSetField(tif, TIFFTAG_REFERENCEBLACKWHITE, v.data());
        // A curve has an entry for each value of a sample (1 << bits of them).
        const long entries = long{1} << bitsPerSample;
        if (auto curves = WrittenCurves(exif, bitsPerSample); !curves.empty()) {
            const bool three = curves.size() == static_cast<size_t>(3 * entries);
            uint16_t* r = curves.data();
            uint16_t* g = three ? r + entries : r;
            uint16_t* b = three ? r + 2 * entries : r;
            TIFFSetField(tif, TIFFTAG_TRANSFERFUNCTION, r, g, b);
        }
        if (auto v = ItemValues<uint16_t>(exif, "Exif.Image.PageNumber", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_PAGENUMBER, v[0], v[1]);
        if (auto v = ItemValues<uint16_t>(exif, "Exif.Image.HalftoneHints", 2); !v.empty())
            TIFFSetField(tif, TIFFTAG_HALFTONEHINTS, v[0], v[1]);
        // A clipping path in the picture's own coordinates, which the save keeps.
        const std::vector<uint8_t> path = ItemBytes(exif, "Exif.Image.ClipPath", tags.byteOrder);
        const auto x = ItemValues<uint32_t>(exif, "Exif.Image.XClipPathUnits", 1);
        const auto y = ItemValues<uint32_t>(exif, "Exif.Image.YClipPathUnits", 1);
        if (!path.empty() && !x.empty()) {
            TIFFSetField(tif, TIFFTAG_CLIPPATH, static_cast<uint32_t>(path.size()), path.data());
            TIFFSetField(tif, TIFFTAG_XCLIPPATHUNITS, x[0]);
            if (!y.empty()) TIFFSetField(tif, TIFFTAG_YCLIPPATHUNITS, y[0]);
        }
        for (uint16_t tag : kEpTags) {
            const auto it = exif.findKey(Exiv2::ExifKey(tag, "Image"));
            if (it != exif.end()) SetEpTag(tif, *it);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // An item that cannot be read as numbers is not written; the check after the metadata
        // is written names it.
    }
}

std::string WhyNotWrittenAsTiff(const TiffTags& tags) {
    Exiv2Use use;
    try {
        const std::string key = NotCarried(tags.exif);
        return key.empty() ? std::string() : "its Exif item " + key + " cannot be written back";
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return {};  // the save asks again, and says why
    }
}

bool SetXmpCreatorTool(std::vector<uint8_t>* payload, const std::string& text) {
    if (payload->size() <= kXmpHeaderSize) return false;
    Exiv2Use use;
    try {
        std::string packet(payload->begin() + kXmpHeaderSize, payload->end());
        if (!ReplaceCreatorTool(use, &packet, text)) {
            use.ThrowIfMemoryRanOut();
            return false;
        }
        if (packet.size() + kXmpHeaderSize > kMaxSegmentPayload) return false;
        std::vector<uint8_t> out(kXmpHeader, kXmpHeader + kXmpHeaderSize);
        out.insert(out.end(), packet.begin(), packet.end());
        *payload = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        use.ThrowIfMemoryRanOut();
        return false;  // the packet is kept as it was
    }
}

bool WriteTiffTags(const std::string& path, const TiffTags& tags, bool keepProfile,
                   const std::string& creatorTool, std::string* error) {
    Exiv2Use use;
    // A shortage of memory that exiv2 reported as another failure is a shortage of memory.
    const auto fail = [error, &use](std::string why) {
        use.ThrowIfMemoryRanOut();
        if (error) *error = std::move(why);
        return false;
    };
    const std::string where =
        tags.converted ? " cannot be written into a TIFF file" : " cannot be written back";
    try {
        // Known when the photograph was opened; asked again so that nothing is written without it.
        if (const std::string key = NotCarried(tags.exif); !key.empty())
            return fail("its Exif item " + key + where);
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        if (!image.get()) return fail("metadata could not be written");
        image->readMetadata();
        const Exiv2::ExifData written = image->exifData();
        Exiv2::ExifData exif = tags.exif;
        for (const char* key : kLayoutKeys) {
            EraseAll(&exif, key);
            const auto own = written.findKey(Exiv2::ExifKey(key));
            const bool profile = std::string(key) == "Exif.Image.InterColorProfile";
            if (own != written.end() && (!profile || keepProfile)) exif.add(*own);
        }
        for (const char* key : kStorageKeys) EraseAll(&exif, key);
        // Levels of YCbCr samples describe no RGB picture (SetPictureTags leaves them out).
        const auto photometric =
            ItemValues<int>(tags.exif, "Exif.Image.PhotometricInterpretation", 1);
        if (photometric.empty() || photometric[0] != PHOTOMETRIC_RGB)
            EraseAll(&exif, "Exif.Image.ReferenceBlackWhite");
        exif["Exif.Image.Software"] = creatorTool;
        image->setExifData(exif);
        image->setIptcData(tags.iptc);
        std::string packet = tags.xmpPacket;
        // A packet that exiv2 cannot parse is written after it, as its bytes.
        std::string rawPacket;
        if (!packet.empty()) {
            ReplaceCreatorTool(use, &packet, creatorTool);
            // exiv2 parses the packet it is given, and throws when it cannot.
            const size_t mark = use.Mark();
            try {
                image->setXmpPacket(packet);
                image->writeXmpFromPacket(true);
            } catch (const Exiv2::AnyError& e) {
                ThrowIfXmpParseRanOutOfMemory(use.SaidSince(mark) + e.what(), packet);
                rawPacket = packet;
            }
        }
        if (packet.empty() || !rawPacket.empty()) {
            image->clearXmpPacket();
            image->clearXmpData();
        }
        image->writeMetadata();
        // The IPTC tag and image resources that exiv2 would not write back whole (see
        // CarriedIptcCopies) are put back as they were read.
        std::vector<uint8_t> iptcTag, resources;
        const bool carried = CarriedIptcCopies(tags, &iptcTag, &resources);
        if (!carried) {
            iptcTag.clear();
            resources.clear();
        }
        if ((carried || !rawPacket.empty()) &&
            !RewriteRawTags(path, iptcTag, resources, rawPacket)) {
            return fail(carried ? "its IPTC data could not be written back as it was"
                                : "its XMP data" + where);
        }
        // Last, as a rewrite of the directory by libtiff would round the rationals again.
        if (!PutBackEpValues(path, tags.exif)) return fail("its TIFF/EP tags" + where);
        // Every item must have arrived, or the file is not written: exiv2 leaves out without a
        // word what it cannot write (an item it takes from the written file), and metadata of
        // another format may hold items that have no place in a TIFF file.
        // An IPTC tag of padding alone (no records) goes, and nothing with it.
        if (tags.iptc.empty()) EraseAll(&exif, "Exif.Image.IPTCNAA");
        Exiv2::Image::AutoPtr back = Exiv2::ImageFactory::open(path);
        if (!back.get()) return fail("metadata could not be written");
        back->readMetadata();
        const std::string missing = FirstMissing(exif, back->exifData());
        if (!missing.empty()) return fail("its Exif item " + missing + where);
        if (carried) {
            const Exiv2::ExifData& got = back->exifData();
            if (ItemBytes(got, "Exif.Image.IPTCNAA", back->byteOrder()) != iptcTag ||
                ItemBytes(got, "Exif.Image.ImageResources", back->byteOrder()) != resources)
                return fail("its IPTC data" + where);
        } else if (back->iptcData().count() != tags.iptc.count()) {
            return fail("its IPTC data" + where);
        }
        // The packet is compared as bytes: exiv2 writes it as given, and a parse of it here
        // could fail for want of memory, or find no property in a packet that holds none.
        const std::vector<uint8_t> backPacket =
            ItemBytes(back->exifData(), "Exif.Image.XMLPacket", back->byteOrder());
        if (!packet.empty() && std::string(backPacket.begin(), backPacket.end()) != packet)
            return fail("its XMP data" + where);
        use.ThrowIfMemoryRanOut();
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // The read-back's parse of the XMP packet throws this when memory ran out.
        if (SaysXmpParserNotMade(e.what())) throw std::bad_alloc();
        return fail(std::string("metadata could not be written: ") + e.what());
    } catch (...) {
        return fail("metadata could not be written");
    }
}

namespace {

std::string SegmentName(const JpegSegment& s) {
    if (s.marker == 0xFE) return "comment";
    return "APP" + std::to_string(s.marker - 0xE0) + " segment";
}

constexpr char kPhotoshop[] = "Photoshop 3.0";
constexpr size_t kPhotoshopSize = sizeof kPhotoshop;  // with its terminating zero

}  // namespace

bool TiffTagsFromJpeg(const std::vector<JpegSegment>& segments, SourceMetadata* tiff,
                      std::string* refusal) {
    const auto refuse = [refusal](const std::string& item) {
        *refusal = "its " + item + " cannot be written into a TIFF file";
        return false;
    };
    Exiv2Use use;
    try {
        auto tags = std::make_shared<TiffTags>();
        tags->converted = true;
        bool haveExif = false, haveXmp = false;
        std::vector<uint8_t> irb;
        int densityUnit = 0, xDensity = 0, yDensity = 0;
        for (const JpegSegment& s : segments) {
            if (SegmentStartsWith(s, 0xE0, "JFIF\0", 5)) {
                if (s.payload.size() >= 12) {
                    densityUnit = s.payload[7];
                    xDensity = (s.payload[8] << 8) | s.payload[9];
                    yDensity = (s.payload[10] << 8) | s.payload[11];
                }
                continue;
            }
            if (SegmentStartsWith(s, 0xE0, "JFXX\0", 5)) return refuse("JFIF thumbnail");
            if (IsExifSegment(s) && !haveExif) {
                haveExif = true;
                if (!ExifDirectoriesInside(s.payload)) {
                    *refusal = "its Exif data cannot be read";
                    return false;
                }
                tags->byteOrder = Exiv2::ExifParser::decode(
                    tags->exif, s.payload.data() + 6, static_cast<uint32_t>(s.payload.size() - 6));
                continue;
            }
            if (IsXmpSegment(s) && !haveXmp) {
                haveXmp = true;
                tags->xmpPacket.assign(s.payload.begin() + kXmpHeaderSize, s.payload.end());
                continue;
            }
            // The profile goes with the picture's profile; the index only lists pictures that
            // follow this one (a file with any is not written as TIFF); the Adobe segment
            // describes the old encoding.
            if (IsIccSegment(s) || IsMpfSegment(s) || IsAdobeSegment(s)) continue;
            if (SegmentStartsWith(s, 0xED, kPhotoshop, kPhotoshopSize)) {
                irb.insert(irb.end(), s.payload.begin() + kPhotoshopSize, s.payload.end());
                continue;
            }
            if (IsExifSegment(s)) return refuse("second Exif block");
            if (IsXmpSegment(s)) return refuse("second XMP block");
            if (SegmentStartsWith(s, 0xE1, "http://ns.adobe.com/xmp/extension/", 34))
                return refuse("extended XMP data");
            return refuse(SegmentName(s));
        }
        for (const Exiv2::Exifdatum& d : tags->exif) {
            if (d.groupName() == "Thumbnail") return refuse("Exif thumbnail");
        }
        if ((densityUnit == 1 || densityUnit == 2) && xDensity > 0 && yDensity > 0) {
            tiff->tiffHasResolution = true;
            tiff->tiffXResolution = static_cast<float>(xDensity);
            tiff->tiffYResolution = static_cast<float>(yDensity);
            tiff->tiffResolutionUnit = densityUnit + 1;
        }
        if (!irb.empty()) {
            Exiv2::DataValue resources(Exiv2::unsignedByte);
            resources.read(irb.data(), static_cast<long>(irb.size()));
            tags->exif.add(Exiv2::ExifKey("Exif.Image.ImageResources"), &resources);
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (ResourceIptc(irb, &data, &size)) tags->iptc = RawIptc(IptcRecords(data, size));
        }
        // The resolution belongs to the picture's own tags in a TIFF file: the pixel writer
        // writes it, and the Exif items go.
        const auto x = tags->exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
        const auto y = tags->exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
        if (x != tags->exif.end() && y != tags->exif.end() && x->toFloat() > 0 &&
            y->toFloat() > 0) {
            tiff->tiffHasResolution = true;
            tiff->tiffXResolution = x->toFloat();
            tiff->tiffYResolution = y->toFloat();
            const auto unit = tags->exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
            tiff->tiffResolutionUnit =
                unit != tags->exif.end() ? static_cast<int>(unit->toLong()) : 2;
        }
        for (const char* key :
             {"Exif.Image.XResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit"})
            EraseAll(&tags->exif, key);
        if (const std::string key = NotCarried(tags->exif); !key.empty())
            return refuse("Exif item " + key);
        tiff->tiffTags = std::move(tags);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        *refusal = "its Exif data cannot be read";
        return false;
    }
}

bool JpegSegmentsFromTiff(const TiffTags& tags, const std::string& creatorTool,
                          std::vector<JpegSegment>* segments, std::string* refusal) {
    const auto refuse = [refusal](const std::string& why) {
        *refusal = why;
        return false;
    };
    Exiv2Use use;
    try {
        // A JPEG holds one IPTC block, of records alone, in its image resources: a TIFF's IPTC
        // that is more than that (records that cannot be read, another program's block in the
        // IPTC tag, as libvips copies a JPEG's Photoshop segment there, or two copies that
        // differ) is kept in a TIFF as its bytes, and has no place in a JPEG.
        std::vector<uint8_t> iptcTag, irbBytes;
        const bool twoCopies = TwoIptcCopies(tags.exif, tags.byteOrder, &iptcTag, &irbBytes);
        const uint8_t* iptcBlock = nullptr;
        size_t iptcSize = 0;
        if (twoCopies || (!iptcTag.empty() && !WritesBackWhole(iptcTag, tags.iptc)) ||
            (ResourceIptc(irbBytes, &iptcBlock, &iptcSize) &&
             !WritesBackWhole(std::vector<uint8_t>(iptcBlock, iptcBlock + iptcSize), tags.iptc)))
            return refuse("its IPTC data cannot be written into a JPEG file");
        Exiv2::ExifData exif = tags.exif;
        for (const char* key : kLayoutKeys) EraseAll(&exif, key);
        // Both go into the image resources of their own segment.
        EraseAll(&exif, "Exif.Image.ImageResources");
        EraseAll(&exif, "Exif.Image.IPTCNAA");
        exif["Exif.Image.Software"] = creatorTool;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, nullptr, 0, tags.byteOrder, exif);
        if (blob.size() + 6 > kMaxSegmentPayload)
            return refuse("its Exif data is too large for a JPEG file");
        Exiv2::ExifData back;
        Exiv2::ExifParser::decode(back, blob.data(), static_cast<uint32_t>(blob.size()));
        if (const std::string missing = FirstMissing(exif, back); !missing.empty())
            return refuse("its TIFF tag " + missing + " cannot be written into a JPEG file");
        std::vector<JpegSegment> out;
        JpegSegment app1{0xE1, {'E', 'x', 'i', 'f', 0, 0}};
        app1.payload.insert(app1.payload.end(), blob.begin(), blob.end());
        out.push_back(std::move(app1));
        if (!tags.xmpPacket.empty()) {
            if (tags.xmpPacket.size() + kXmpHeaderSize > kMaxSegmentPayload)
                return refuse("its XMP data is too large for a JPEG file");
            JpegSegment xmp{0xE1, std::vector<uint8_t>(kXmpHeader, kXmpHeader + kXmpHeaderSize)};
            xmp.payload.insert(xmp.payload.end(), tags.xmpPacket.begin(), tags.xmpPacket.end());
            out.push_back(std::move(xmp));
        }
        const std::vector<uint8_t> irb =
            ItemBytes(tags.exif, "Exif.Image.ImageResources", tags.byteOrder);
        if (!irb.empty() || !tags.iptc.empty()) {
            const Exiv2::DataBuf resources = Exiv2::Photoshop::setIptcIrb(
                irb.empty() ? nullptr : irb.data(), static_cast<long>(irb.size()), tags.iptc);
            const uint8_t* from = resources.size_ > 0 ? resources.pData_ : irb.data();
            const size_t size =
                resources.size_ > 0 ? static_cast<size_t>(resources.size_) : irb.size();
            if (size + kPhotoshopSize > kMaxSegmentPayload)
                return refuse("its image resources are too large for a JPEG file");
            JpegSegment app13{0xED, std::vector<uint8_t>(kPhotoshop, kPhotoshop + kPhotoshopSize)};
            app13.payload.insert(app13.payload.end(), from, from + size);
            out.push_back(std::move(app13));
        }
        *segments = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return refuse("its metadata cannot be written into a JPEG file");
    }
}

}  // namespace detail
}  // namespace platform::imaging

#pragma GCC diagnostic pop
