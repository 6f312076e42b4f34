// The open images as the filter window uses them: switching the current image, thumbnails
// and previews for the image strip, and the image filter's cancel.
#include <algorithm>

#include "app/image_filter.h"
#include "app/standalone_application.h"
#include "compute/tile_import.h"
#include "compute/tiled_image.h"
#include "settings/parameter_schema.h"

// The headless check decides only whether OnLastUsedSaved runs; it runs even when the base class
// failed to save, and the base result is returned unchanged.
bool CStandalonePluginApplication::SaveLastUsed() {
    const bool saved = CApplication::SaveLastUsed();
    if (!IsHeadless()) OnLastUsedSaved();
    return saved;
}

// Indices outside either the records or the open image list are ignored. With switchTo false only
// the index is recorded: nothing is loaded, saved or cancelled.
void CStandalonePluginApplication::SelectImage(int index, bool switchTo) {
    if (index < 0 || index >= RecordCount() || !m_images ||
        index >= static_cast<int>(m_images->size()))
        return;
    if (!switchTo) {
        m_currentIndex = index;
        return;
    }
    if (index == m_currentIndex) return;
    // When the picture cannot be loaded as usable, the current image and its state stay as they
    // were.
    if (!LoadUsable(index)) return;
    // The preview's run reads the face maps that change below: it is stopped first.
    if (CApplicationFunction* function = GetFunction()) function->EndQueuedWork();

    CSession& session = GetSession();
    // The old image's face map and values are kept in its record, and its full picture is
    // released. The check skips this while there is no current image yet (index -1).
    if (m_currentIndex >= 0 && m_currentIndex < RecordCount()) {
        ImageRecord& old = m_records[static_cast<size_t>(m_currentIndex)];
        old.faceMap = GetFaceMap();
        old.values.AssignFromValueList(*session.GetValueList());
        old.hasValues = true;
        if (sk::ImageFile* image = Image(m_currentIndex)) image->ReleaseFull();
    }
    // Face features belong to the picture just left, so they are cleared before the new record's
    // face map is put in place.
    GetFaceFeatureMap().clear();
    m_currentIndex = index;
    ImageRecord& record = m_records[static_cast<size_t>(index)];
    GetFaceMap() = record.faceMap;
    // The image's own saved values come first. Otherwise, with the last-used preference set, the
    // session's data list is applied. Otherwise the values left by the previous image stay.
    if (record.hasValues) {
        AssignValuesFromData(*session.GetValueList(), record.values);
    } else if (GetPreference(sk::prefs::kUseLastParams).value_or(0) != 0) {
        AssignValuesFromData(*session.GetValueList(), *session.GetValueDataList());
    }
    // Queued work is cancelled and a new session begun after the values change, so the function
    // starts from the new picture's state.
    if (CApplicationFunction* function = GetFunction()) {
        function->CancelQueuedWork();
        function->BeginSession();
    }
    session.GetHistory()->Trim(-1);
}

SKAPIEX::CImage* CStandalonePluginApplication::MakeThumbnail(const SKAPIEX::CImage* image,
                                                             int size) {
    return SKAPIEX::MakeScaledViewImage(nullptr, image, size);
}

// Needs both a preview provider and an image file, and a preview larger than 23 pixels each way:
// 24 x 24 gets an image, 23 x 400 gets null. On a failed attach the unique_ptr frees the image; on
// success the caller owns it.
SKAPIEX::CImage* CStandalonePluginApplication::CreateImageForIndex(int index) {
    if (index < 0 || index >= RecordCount()) return nullptr;
    const CImageStandaloneDataProvider* preview =
        m_records[static_cast<size_t>(index)].previewProvider.get();
    sk::ImageFile* image = Image(index);
    if (preview == nullptr || image == nullptr || preview->Width() <= 23 || preview->Height() <= 23)
        return nullptr;
    auto tiled = std::make_unique<SKAPIEX::CImage>();
    if (!tiled->AttachXImage(image->PreviewPicture(), true)) return nullptr;
    return tiled.release();
}

uint32_t CStandalonePluginApplication::RootParameterId() const {
    return kRootParameterId;
}

// False when there is no filter as well as when the filter had nothing to cancel on.
bool CStandalonePluginApplication::CancelImageFilter() {
    CGenericImageFilter* filter = GetImageFilter();
    return filter != nullptr && filter->Cancel();
}

// Null while no image is current; otherwise the current record's full provider, which may itself
// be null.
CImageStandaloneDataProvider* CStandalonePluginApplication::GetDataProvider() const {
    if (m_currentIndex < 0 || m_currentIndex >= RecordCount()) return nullptr;
    return m_records[static_cast<size_t>(m_currentIndex)].fullProvider.get();
}

CImageStandaloneDataProvider* CStandalonePluginApplication::GetPreviewProvider(int index) const {
    if (index < 0 || index >= RecordCount()) return nullptr;
    return m_records[static_cast<size_t>(index)].previewProvider.get();
}

// The records themselves stay, so RecordCount is unchanged, but both provider getters return null
// for every index afterwards.
void CStandalonePluginApplication::ReleaseDataProvider() {
    for (ImageRecord& record : m_records) {
        record.fullProvider.reset();
        record.previewProvider.reset();
    }
}

// The pointer points into m_records and stays valid only while that vector is not resized.
std::vector<CPreview>* CStandalonePluginApplication::GetPreviews(int index) {
    if (index < 0 || index >= RecordCount()) return nullptr;
    return &m_records[static_cast<size_t>(index)].previews;
}
