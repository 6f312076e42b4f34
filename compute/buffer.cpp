/*
 * Builds host-memory buffers in four layouts: one linear block, caller-given bands copied into one
 * block per band, generated bands with margins carved from a single shared block, and a contiguous
 * block cut into band views that is either owned or caller memory. Each creation form checks rows
 * x rowBytes for overflow first. Most forms allocate and fill before calling ReleaseOwned and
 * overwriting the fields, so a failed call leaves the old contents in place. The flags notOwner
 * and contiguous, and whether bandBlock_ is set, tell ReleaseOwned what to free. Row queries map a
 * buffer row to a band through the first band's row count, and xRingRowBuffer folds a tall row
 * range onto a few stored rows before reusing those queries.
 */
#include "compute/buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "compute/host_memory.h"

namespace parallel_sdk {
namespace {

// a x b, false on overflow.
bool Multiply(size_t a, size_t b, size_t* out) {
    // __builtin_mul_overflow stores the wrapped product and returns true on overflow, hence the
    // negation.
    return !__builtin_mul_overflow(a, b, out);
}

uint8_t* NewBlock(size_t bytes, bool zeroFill) {
    // Callers treat a null return as allocation failure.
    return AllocateHostBlock(bytes, zeroFill);
}

}  // namespace

// ----- xBuffer defaults -----

bool xBuffer::CreateFromBands(size_t, size_t, const std::vector<BufferBand>*) {
    // Base default: band lists are refused unless a subclass overrides this.
    return false;
}

bool xBuffer::CreateBanded(size_t rows, size_t, size_t rowBytes, const void*, uint8_t option,
                           bool zeroFill, int32_t, int32_t, int32_t) {
    size_t bytes = 0;
    if (!Multiply(rows, rowBytes, &bytes)) return false;
    // The base form ignores width, band layout, margins and the source pointer and falls back to
    // one linear block of rows x rowBytes, passing nullptr so there is no initial data.
    return CreateLinear(bytes, nullptr, option, zeroFill);
}

bool xBuffer::CreateContiguous(size_t rows, size_t, size_t rowBytes, const void* data,
                               uint8_t optionA, uint8_t, int32_t) {
    size_t bytes = 0;
    if (!Multiply(rows, rowBytes, &bytes)) return false;
    // optionB and the band rows are dropped; data is handed to CreateLinear as initial contents.
    return CreateLinear(bytes, data, optionA, false);
}

bool xBuffer::WrapExternal2D(size_t rows, size_t, size_t rowBytes, void* data, uint8_t optionA,
                             int32_t) {
    size_t bytes = 0;
    if (!Multiply(rows, rowBytes, &bytes)) return false;
    // The caller pointer is passed to CreateLinear as initial contents rather than being kept as
    // the buffer's memory.
    return CreateLinear(bytes, data, optionA, false);
}

bool xBuffer::ReadBands(size_t rows, size_t rowBytes, void* destination) {
    size_t bytes = 0;
    if (!Multiply(rows, rowBytes, &bytes)) return false;
    // Everything is read as one linear block through Read, so Read's size rule applies to rows x
    // rowBytes.
    return Read(bytes, destination);
}

// ----- xCPUBuffer -----

xCPUBuffer::~xCPUBuffer() {
    // Only memory this buffer owns is freed; wrapped and shared memory outlives it.
    ReleaseOwned();
}

void xCPUBuffer::ReleaseOwned() {
    // Wrapped or shared buffers free nothing; their pointers are simply overwritten by the next
    // creation form.
    if (notOwner) return;
    // In the contiguous layout the bands are views into data_, so only data_ is freed and the band
    // pointers are cleared.
    if (contiguous) {
        FreeHostBlock(data_);
        data_ = nullptr;
        for (BufferBand& band : bands_) {
            band.data = nullptr;
            band.hasData = false;
        }
        return;
    }
    for (BufferBand& band : bands_) {
        // Without bandBlock_, each unshared band owns its own block (the CreateFromBands layout);
        // with it, bands point into bandBlock_, which is freed once below.
        if (!band.shared && bandBlock_ == nullptr) FreeHostBlock(band.data);
        if (!band.shared) {
            band.data = nullptr;
            band.hasData = false;
        }
    }
    FreeHostBlock(bandBlock_);
    bandBlock_ = nullptr;
    // data_ is freed here as well, which covers the linear layout made by CreateLinear and
    // CopyFrom.
    FreeHostBlock(data_);
    data_ = nullptr;
}

bool xCPUBuffer::CreateLinear(size_t bytes, const void* data, uint8_t, bool zeroFill) {
    if (bytes == 0 || device == nullptr) return false;
    // Zero-filling is skipped when data will overwrite the whole block anyway.
    uint8_t* block = NewBlock(bytes, zeroFill && data == nullptr);
    if (block == nullptr) return false;
    if (data != nullptr) std::memcpy(block, data, bytes);
    // Old memory is released only after the new block exists, so a failed allocation leaves the
    // buffer unchanged.
    ReleaseOwned();
    bands_.clear();
    data_ = block;
    size = bytes;
    // optionA is set to 0 whatever option was passed, and the linear form keeps no bands.
    optionA = 0;
    notOwner = false;
    contiguous = false;
    creationState = 0;
    return true;
}

bool xCPUBuffer::CreateFromBands(size_t rows, size_t rowBytes,
                                 const std::vector<BufferBand>* bands) {
    size_t total = 0;
    // The given bands are copied, never adopted: every band gets a fresh block and is marked
    // unshared.
    if (rows == 0 || rowBytes == 0 || device == nullptr || bands == nullptr) return false;
    if (!Multiply(rows, rowBytes, &total)) return false;
    std::vector<BufferBand> made;
    made.reserve(bands->size());
    for (const BufferBand& given : *bands) {
        BufferBand band = given;
        band.shared = false;
        // The stored rows include the margins, which row addressing steps over.
        size_t stored = 0;
        const size_t margins = static_cast<size_t>(std::max(given.topMargin, 0)) +
                               static_cast<size_t>(std::max(given.bottomMargin, 0));
        // Example: 16 own rows, margins 2 and 2, pitch 1024 give 20 x 1024 = 20480 stored bytes;
        // an overflowing product becomes 0 and then falls back to given.bytes through the max
        // below.
        if (!Multiply(given.rows + margins, given.pitch, &stored)) stored = 0;
        stored = std::max(stored, given.bytes);
        band.topMargin = std::max(given.topMargin, 0);
        band.bottomMargin = std::max(given.bottomMargin, 0);
        // A band without source data gets a zero-filled block; a band with source data is copied
        // over its whole stored size, margins included.
        band.data = stored == 0 ? nullptr : NewBlock(stored, given.data == nullptr);
        if (band.data != nullptr && given.data != nullptr)
            std::memcpy(band.data, given.data, stored);
        band.hasData = band.data != nullptr;
        // On allocation failure every block made so far is freed and the buffer is left untouched.
        if (stored != 0 && band.data == nullptr) {
            for (BufferBand& done : made) FreeHostBlock(done.data);
            return false;
        }
        made.push_back(band);
    }
    // Committing happens only after every band has its memory.
    ReleaseOwned();
    data_ = nullptr;
    bands_ = std::move(made);
    size = total;
    optionA = 0;
    notOwner = false;
    contiguous = false;
    creationState = 0;
    return true;
}

bool xCPUBuffer::CreateBanded(size_t rows, size_t width, size_t rowBytes, const void*, uint8_t,
                              bool zeroFill, int32_t bandRowsArg, int32_t margin,
                              int32_t bandCount) {
    size_t total = 0;
    if (rows == 0 || rowBytes == 0 || device == nullptr || bandRowsArg <= 0) return false;
    if (!Multiply(rows, rowBytes, &total)) return false;
    // Negative margins are treated as no margin.
    if (margin < 0) margin = 0;
    const size_t per = static_cast<size_t>(bandRowsArg);
    size_t blockBytes = 0;
    // Each band's slot holds its own rows plus one margin above and one below: 32 band rows,
    // margin 2 and rowBytes 4096 give 36 x 4096 = 147456 bytes.
    if (!Multiply(rowBytes, per + 2 * static_cast<size_t>(margin), &blockBytes)) return false;

    // Unlike the other forms, old memory is released before the shared block is allocated, so a
    // failure below leaves an empty buffer with creationState -1.
    ReleaseOwned();
    bands_.clear();
    data_ = nullptr;
    notOwner = false;
    contiguous = false;
    optionA = 0;
    size = total;
    creationState = 0;
    marginRows = margin;
    bandRows = bandRowsArg;

    // One block for all bands: a large image then lands in one mapping that huge pages can back.
    const size_t count = bandCount > 0 ? static_cast<size_t>(bandCount) : (rows + per - 1) / per;
    size_t allBytes = 0;
    // An overflowing total leaves bandBlock_ null, which the check below reports as failure.
    if (Multiply(blockBytes, count, &allBytes)) bandBlock_ = NewBlock(allBytes, zeroFill);
    if (bandBlock_ == nullptr) {
        creationState = -1;
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        BufferBand band;
        band.firstRow = i * per;
        // The last band takes the remaining rows (100 rows: 32, 32, 32, 4) unless bandCount fixes
        // every band at per rows.
        band.rows = bandCount > 0 ? per : std::min(per, rows - band.firstRow);
        band.width = width;
        band.pitch = rowBytes;
        band.bytes = band.rows * rowBytes;
        band.topMargin = margin;
        band.bottomMargin = margin;
        // Slots lie blockBytes apart, so each band's data starts at its first top-margin row.
        band.data = bandBlock_ + i * blockBytes;
        band.hasData = true;
        bands_.push_back(band);
    }
    return true;
}

void xCPUBuffer::CutBands(size_t rows, size_t width, size_t rowBytes, int32_t bandRowsArg) {
    bands_.clear();
    // A zero or negative band height makes a single band covering all rows.
    const size_t per = bandRowsArg > 0 ? static_cast<size_t>(bandRowsArg) : rows;
    for (size_t first = 0; first < rows; first += per) {
        BufferBand band;
        band.firstRow = first;
        band.rows = std::min(per, rows - first);
        band.width = width;
        band.pitch = rowBytes;
        band.bytes = band.rows * rowBytes;
        // Bands are views into data_ and are marked shared so that ReleaseOwned never frees them
        // one by one.
        band.shared = true;
        band.data = data_ + first * rowBytes;
        band.hasData = true;
        bands_.push_back(band);
    }
    bandRows = static_cast<int32_t>(per);
    marginRows = 0;
}

bool xCPUBuffer::CreateContiguous(size_t rows, size_t width, size_t rowBytes, const void* data,
                                  uint8_t optionAArg, uint8_t optionBArg, int32_t bandRowsArg) {
    size_t total = 0;
    if (rows == 0 || rowBytes == 0 || device == nullptr) return false;
    if (!Multiply(rows, rowBytes, &total)) return false;
    // The block is requested without zero fill, so without data its contents are whatever the
    // allocator returns.
    uint8_t* block = NewBlock(total, false);
    if (block == nullptr) return false;
    if (data != nullptr) std::memcpy(block, data, total);
    ReleaseOwned();
    data_ = block;
    size = total;
    optionA = optionAArg;
    optionB = optionBArg;
    contiguous = true;
    notOwner = false;
    creationState = 0;
    // Bands are cut only after data_ is set, because each band points into it.
    CutBands(rows, width, rowBytes, bandRowsArg);
    return true;
}

bool xCPUBuffer::WrapExternal2D(size_t rows, size_t width, size_t rowBytes, void* data,
                                uint8_t optionAArg, int32_t bandRowsArg) {
    size_t total = 0;
    if (rows == 0 || rowBytes == 0 || device == nullptr || data == nullptr) return false;
    if (!Multiply(rows, rowBytes, &total)) return false;
    ReleaseOwned();
    // Caller memory is kept, not copied; notOwner stops ReleaseOwned and the destructor from
    // freeing it, so it must outlive the buffer.
    data_ = static_cast<uint8_t*>(data);
    size = total;
    optionA = optionAArg;
    optionB = 1;
    notOwner = true;
    contiguous = true;
    creationState = 0;
    CutBands(rows, width, rowBytes, bandRowsArg);
    return true;
}

bool xCPUBuffer::Write(size_t bytes, const void* source) {
    if (bytes == 0 || source == nullptr || device == nullptr || data_ == nullptr) return false;
    // Only whole-buffer transfers pass: bytes must equal size exactly. Banded buffers, whose data_
    // is null, always fail the check above.
    if (bytes != size) return false;
    std::memcpy(data_, source, bytes);
    return true;
}

bool xCPUBuffer::Read(size_t bytes, void* destination) {
    if (bytes == 0 || destination == nullptr || device == nullptr || data_ == nullptr) return false;
    if (bytes != size) return false;
    std::memcpy(destination, data_, bytes);
    return true;
}

bool xCPUBuffer::ReadBands(size_t rows, size_t rowBytes, void* destination) {
    if (rows == 0 || rowBytes == 0 || destination == nullptr || device == nullptr) return false;
    if (bands_.empty()) return false;
    size_t capacity = 0;
    if (!Multiply(rows, rowBytes, &capacity)) return false;
    uint8_t* out = static_cast<uint8_t*>(destination);
    // Band i lands at i x step, where step is the first band's rows times rowBytes; the bands'
    // pitches are not used to place them.
    const size_t step = rowBytes * bands_.front().rows;
    for (size_t i = 0; i < bands_.size(); ++i) {
        const BufferBand& band = bands_[i];
        size_t offset = 0;
        // A band past the destination's capacity ends the copy, and the last band copied is cut to
        // what fits.
        if (!Multiply(step, i, &offset) || offset >= capacity) break;
        if (band.data == nullptr) continue;
        // Copying starts after the top margin, so only the band's own rows are read.
        const uint8_t* own = band.data + static_cast<size_t>(band.topMargin) * band.pitch;
        std::memcpy(out + offset, own, std::min(band.bytes, capacity - offset));
    }
    return true;
}

bool xCPUBuffer::CopyFrom(xBuffer* other) {
    if (other == nullptr || other == this || other->size == 0 || other->device == nullptr)
        return false;
    const size_t bytes = other->size;
    // Zero fill is requested only for a banded source, so rows that no band covers read as zero.
    uint8_t* block = NewBlock(bytes, other->Data() == nullptr);
    if (block == nullptr) return false;
    if (other->Data() != nullptr) {
        std::memcpy(block, other->Data(), bytes);
    } else {
        // A banded source has no data block: gather its own rows in row order.
        for (const BufferBand& band : other->BandsConst()) {
            size_t offset = 0;
            // Each band is placed at firstRow x pitch; bands without data or with an overflowing
            // offset are skipped.
            if (band.data == nullptr || !Multiply(band.firstRow, band.pitch, &offset)) continue;
            if (offset >= bytes) continue;
            const uint8_t* own = band.data + static_cast<size_t>(band.topMargin) * band.pitch;
            std::memcpy(block + offset, own, std::min(band.bytes, bytes - offset));
        }
    }
    // Old memory goes only after the copy is complete; the result is always linear, has no bands
    // and takes the source's device.
    ReleaseOwned();
    bands_.clear();
    device = other->device;
    creationState = other->creationState;
    data_ = block;
    size = bytes;
    optionA = other->optionA;
    notOwner = false;
    contiguous = false;
    return true;
}

void xCPUBuffer::SetPitch(size_t pitch, bool planarArg) {
    // A zero pitch or a buffer without bands leaves everything unchanged, planar included.
    if (pitch == 0 || bands_.empty()) return;
    planar = planarArg;
    for (BufferBand& band : bands_) band.pitch = pitch;
}

void xCPUBuffer::SetPlanarLayout(size_t pitch, bool planarArg, bool alphaArg) {
    if (pitch == 0 || bands_.empty()) return;
    SetPitch(pitch, planarArg);
    alpha = alphaArg;
}

bool xCPUBuffer::WrapExternal(size_t rows, size_t rowBytes, void* data, uint8_t optionAArg) {
    size_t total = 0;
    if (data == nullptr || rows == 0 || !Multiply(rows, rowBytes, &total)) return false;
    ReleaseOwned();
    bands_.clear();
    notOwner = true;
    contiguous = false;
    creationState = 0;
    data_ = static_cast<uint8_t*>(data);
    size = total;
    optionA = optionAArg;
    // One shared band spans the whole wrapped block, so the row queries work on it.
    BufferBand band;
    band.rows = rows;
    band.pitch = rowBytes;
    band.data = data_;
    band.hasData = true;
    band.shared = true;
    bands_.push_back(band);
    return true;
}

bool xCPUBuffer::ShareFrom(xBuffer* other) {
    if (other == nullptr || other->size == 0 || other == this) return false;
    // The band list is copied and each entry marked shared; the memory behind it stays the other
    // buffer's and must outlive this one.
    std::vector<BufferBand> bands = other->BandsConst();
    for (BufferBand& band : bands) band.shared = true;
    uint8_t* data = other->Data();
    ReleaseOwned();
    notOwner = true;
    creationState = other->creationState;
    data_ = data;
    bands_ = std::move(bands);
    optionA = other->optionA;
    size = other->size;
    device = other->device;
    return true;
}

size_t xCPUBuffer::FirstBandPitch() const {
    return bands_.empty() ? 0 : bands_.front().pitch;
}

size_t xCPUBuffer::BandIndexOfRow(int64_t row) const {
    // Every band is assumed to have the first band's row count: row 70 with 32-row bands is band
    // 2. Rows past the end clamp to the last band, and negative rows map to band 0.
    if (bands_.empty() || bands_.front().rows == 0 || row < 0) return 0;
    return std::min(static_cast<size_t>(row) / bands_.front().rows, bands_.size() - 1);
}

BufferRowInfo xCPUBuffer::RowInfo(int64_t row) const {
    if (bands_.empty()) return {};
    const BufferBand& band = bands_[BandIndexOfRow(row)];
    return {static_cast<uint8_t>(planar), band.rows, band.pitch};
}

BufferRowInfoEx xCPUBuffer::RowInfoEx(int64_t row) const {
    if (bands_.empty()) return {};
    const BufferBand& band = bands_[BandIndexOfRow(row)];
    return {static_cast<uint8_t>(alpha), static_cast<uint8_t>(planar), band.rows, band.pitch};
}

uint8_t* xCPUBuffer::RowPointer(int64_t row) const {
    if (bands_.empty() || row < 0) return nullptr;
    const size_t r = static_cast<size_t>(row);
    const BufferBand& last = bands_.back();
    // Rows past the last band's end return null instead of clamping.
    if (r >= last.firstRow + last.rows) return nullptr;
    const size_t per = bands_.front().rows;
    if (per == 0) return nullptr;
    // A single band takes the row directly, so one band of any height works; otherwise row / per
    // picks the band: row 70 with 32-row bands gives band 2, row 6 inside it.
    const size_t index = bands_.size() == 1 ? 0 : r / per;
    if (index >= bands_.size()) return nullptr;
    const BufferBand& band = bands_[index];
    if (band.data == nullptr) return nullptr;
    const size_t inBand = bands_.size() == 1 ? r : r % per;
    // The top margin is stepped over so that a band's row 0 is its first own row: with margin 2
    // and pitch 4096 that row starts 8192 bytes in.
    return band.data + (inBand + static_cast<size_t>(band.topMargin)) * band.pitch;
}

uint8_t* xCPUBuffer::BandRowPointer(size_t index, int64_t row) const {
    if (index >= bands_.size()) return nullptr;
    const BufferBand& band = bands_[index];
    // Rows are in buffer coordinates and may reach into the margins: a band at firstRow 32 with 32
    // rows and margins of 2 accepts rows 30 to 65, and row 30 is stored row 0.
    const int64_t start = static_cast<int64_t>(band.firstRow) - band.topMargin;
    const int64_t stop = static_cast<int64_t>(band.firstRow + band.rows) + band.bottomMargin;
    if (row < start || row >= stop || band.data == nullptr) return nullptr;
    return band.data + static_cast<size_t>(row - start) * band.pitch;
}

BufferRowInBand xCPUBuffer::RowInBand(int64_t row) const {
    if (bands_.empty() || row < 0 || bands_.front().rows == 0) return {};
    const BufferBand& band = bands_[BandIndexOfRow(row)];
    const size_t inBand = static_cast<size_t>(row) % bands_.front().rows;
    // The row counts from the band's stored start, top margin included, and comes with that band's
    // data pointer.
    return {inBand + static_cast<size_t>(band.topMargin), band.data};
}

BufferRowLocation xCPUBuffer::RowLocation(int64_t row) const {
    if (bands_.empty() || row < 0 || bands_.front().rows == 0) return {};
    const BufferBand& band = bands_[BandIndexOfRow(row)];
    const size_t inBand = static_cast<size_t>(row) % bands_.front().rows;
    return {band.rows, inBand + static_cast<size_t>(band.topMargin), band.data};
}

bool xRingRowBuffer::CreateRing(size_t rows, size_t width, size_t rowBytes, size_t slots,
                                int32_t shift) {
    // Shift is limited to 0..8; each stored row then serves 1 << shift consecutive rows.
    if (rows == 0 || slots == 0 || shift < 0 || shift > 8) return false;
    // No more slots are made than the rows need: 100 rows with shift 2 need ((99 >> 2) + 1) = 25
    // stored rows, so 64 requested slots become 25.
    const size_t stored = std::min(slots, ((rows - 1) >> shift) + 1);
    // A single contiguous band holds all stored rows, so slot numbers work as plain row numbers in
    // the base queries.
    if (!CreateContiguous(stored, width, rowBytes, nullptr, 0, 0, static_cast<int32_t>(stored)))
        return false;
    rows_ = rows;
    slots_ = stored;
    shift_ = shift;
    return true;
}

int64_t xRingRowBuffer::Slot(int64_t row) const {
    if (row < 0 || static_cast<size_t>(row) >= rows_ || slots_ == 0) return -1;
    // Example: row 70 with shift 2 and 8 slots gives 70 >> 2 = 17, and 17 % 8 = 1.
    return static_cast<int64_t>((static_cast<size_t>(row) >> shift_) % slots_);
}

uint8_t* xRingRowBuffer::RowPointer(int64_t row) const {
    const int64_t slot = Slot(row);
    // Rows outside 0..rows-1 give null; every other row is forwarded as its stored row.
    return slot < 0 ? nullptr : xCPUBuffer::RowPointer(slot);
}

BufferRowInfo xRingRowBuffer::RowInfo(int64_t row) const {
    const int64_t slot = Slot(row);
    return slot < 0 ? BufferRowInfo{} : xCPUBuffer::RowInfo(slot);
}

BufferRowInfoEx xRingRowBuffer::RowInfoEx(int64_t row) const {
    const int64_t slot = Slot(row);
    return slot < 0 ? BufferRowInfoEx{} : xCPUBuffer::RowInfoEx(slot);
}

}  // namespace parallel_sdk
