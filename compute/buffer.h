#pragma once
// Compute buffers: host memory behind device images and kernel arguments. A buffer is one
// linear block or a list of horizontal bands of rows; kernels reach rows through the row
// queries, so banded, contiguous and caller memory look alike to them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parallel_sdk {

class x_device;

// One horizontal band of rows.
struct BufferBand {
    size_t rows = 0;      // the band's own rows, margins excluded
    size_t width = 0;     // pixels per row as the creator gave it; stored only
    size_t pitch = 0;     // bytes from one row to the next
    size_t firstRow = 0;  // buffer row of the band's first own row
    size_t bytes = 0;     // rows x pitch, margins excluded
    int32_t topMargin = 0;
    int32_t bottomMargin = 0;
    bool shared = false;      // memory not freed by this buffer
    bool hasData = false;     // data is not null
    uint8_t* data = nullptr;  // first stored row (the first top-margin row when there are margins)
};

struct BufferRowInfo {
    uint8_t planar = 0;
    size_t bandRows = 0;
    size_t pitch = 0;
};

struct BufferRowInfoEx {
    uint8_t alpha = 0;
    uint8_t planar = 0;
    size_t bandRows = 0;
    size_t pitch = 0;
};

struct BufferRowInBand {
    size_t row = 0;  // row inside its band's stored rows (top margin included)
    uint8_t* data = nullptr;
};

struct BufferRowLocation {
    size_t bandRows = 0;
    size_t row = 0;
    uint8_t* data = nullptr;
};

// Abstract buffer interface.
class xBuffer {
  public:
    xBuffer() = default;
    virtual ~xBuffer() = default;
    xBuffer(const xBuffer&) = delete;
    xBuffer& operator=(const xBuffer&) = delete;

    virtual bool CreateLinear(size_t size, const void* data, uint8_t option, bool zeroFill) = 0;
    virtual bool CreateFromBands(size_t rows, size_t rowBytes,
                                 const std::vector<BufferBand>* bands);
    virtual bool CreateBanded(size_t rows, size_t width, size_t rowBytes, const void* data,
                              uint8_t option, bool zeroFill, int32_t bandRows, int32_t margin,
                              int32_t bandCount);
    virtual bool CreateContiguous(size_t rows, size_t width, size_t rowBytes, const void* data,
                                  uint8_t optionA, uint8_t optionB, int32_t bandRows);
    virtual bool WrapExternal2D(size_t rows, size_t width, size_t rowBytes, void* data,
                                uint8_t optionA, int32_t bandRows);
    virtual bool Write(size_t size, const void* source) = 0;
    virtual bool Read(size_t size, void* destination) = 0;
    virtual bool ReadBands(size_t rows, size_t rowBytes, void* destination);
    virtual bool CopyFrom(xBuffer* other) = 0;
    virtual void SetPitch(size_t pitch, bool planar) = 0;
    virtual void SetPlanarLayout(size_t pitch, bool planar, bool alpha) = 0;
    virtual bool WrapExternal(size_t rows, size_t rowBytes, void* data, uint8_t optionA) = 0;
    virtual bool ShareFrom(xBuffer* other) = 0;
    virtual uint8_t* Data() const = 0;
    virtual std::vector<BufferBand>& Bands() = 0;
    virtual const std::vector<BufferBand>& BandsConst() const = 0;
    virtual size_t FirstBandPitch() const { return 0; }
    virtual BufferRowInfo RowInfo(int64_t row) const { return {}; }
    virtual BufferRowInfoEx RowInfoEx(int64_t row) const { return {}; }
    virtual size_t BandIndexOfRow(int64_t row) const { return 0; }
    virtual uint8_t* RowPointer(int64_t row) const { return nullptr; }
    virtual uint8_t* BandRowPointer(size_t band, int64_t row) const { return nullptr; }
    virtual BufferRowInBand RowInBand(int64_t row) const { return {}; }
    virtual BufferRowLocation RowLocation(int64_t row) const { return {}; }

    x_device* device = nullptr;
    uint64_t size = 0;           // total bytes, margins excluded
    int32_t creationState = -1;  // 0 once memory was created, wrapped or shared
    uint8_t optionA = 0;
    bool notOwner = false;    // memory belongs to someone else; nothing is freed
    bool contiguous = false;  // every band points into the one data block
    uint8_t optionB = 0;
    int32_t bandRows = 32;
    int32_t marginRows = 0;
    bool planar = false;
    bool alpha = false;
};

// The host-memory buffer of the CPU device.
class xCPUBuffer : public xBuffer {
  public:
    xCPUBuffer() = default;
    ~xCPUBuffer() override;

    bool CreateLinear(size_t size, const void* data, uint8_t option, bool zeroFill) override;
    bool CreateFromBands(size_t rows, size_t rowBytes,
                         const std::vector<BufferBand>* bands) override;
    bool CreateBanded(size_t rows, size_t width, size_t rowBytes, const void* data, uint8_t option,
                      bool zeroFill, int32_t bandRows, int32_t margin, int32_t bandCount) override;
    bool CreateContiguous(size_t rows, size_t width, size_t rowBytes, const void* data,
                          uint8_t optionA, uint8_t optionB, int32_t bandRows) override;
    bool WrapExternal2D(size_t rows, size_t width, size_t rowBytes, void* data, uint8_t optionA,
                        int32_t bandRows) override;
    bool Write(size_t size, const void* source) override;
    bool Read(size_t size, void* destination) override;
    // Copies the bands' own rows into destination, which holds rows x rowBytes bytes.
    bool ReadBands(size_t rows, size_t rowBytes, void* destination) override;
    bool CopyFrom(xBuffer* other) override;
    void SetPitch(size_t pitch, bool planar) override;
    void SetPlanarLayout(size_t pitch, bool planar, bool alpha) override;
    bool WrapExternal(size_t rows, size_t rowBytes, void* data, uint8_t optionA) override;
    bool ShareFrom(xBuffer* other) override;
    uint8_t* Data() const override { return data_; }
    std::vector<BufferBand>& Bands() override { return bands_; }
    const std::vector<BufferBand>& BandsConst() const override { return bands_; }
    size_t FirstBandPitch() const override;
    BufferRowInfo RowInfo(int64_t row) const override;
    BufferRowInfoEx RowInfoEx(int64_t row) const override;
    size_t BandIndexOfRow(int64_t row) const override;
    uint8_t* RowPointer(int64_t row) const override;
    uint8_t* BandRowPointer(size_t band, int64_t row) const override;
    BufferRowInBand RowInBand(int64_t row) const override;
    BufferRowLocation RowLocation(int64_t row) const override;

  private:
    void ReleaseOwned();
    void CutBands(size_t rows, size_t width, size_t rowBytes, int32_t bandRows);

    uint8_t* data_ = nullptr;
    // The one block that holds every band of a banded buffer, back to back; each band's own
    // block otherwise.
    uint8_t* bandBlock_ = nullptr;
    std::vector<BufferBand> bands_;
};

// A tall intermediate held in a few stored rows: row r (of `rows`) lives in stored row
// (r >> shift) % slots. For a two-stage pass queued in bands, whose second stage reads only a
// few rows behind the first: it needs the rows of about one band instead of the whole image.
// Rows are reached through RowPointer and RowInfo/RowInfoEx only.
class xRingRowBuffer : public xCPUBuffer {
  public:
    bool CreateRing(size_t rows, size_t width, size_t rowBytes, size_t slots, int32_t shift);
    uint8_t* RowPointer(int64_t row) const override;
    BufferRowInfo RowInfo(int64_t row) const override;
    BufferRowInfoEx RowInfoEx(int64_t row) const override;

  private:
    int64_t Slot(int64_t row) const;

    size_t rows_ = 0;
    size_t slots_ = 0;
    int32_t shift_ = 0;
};

}  // namespace parallel_sdk
