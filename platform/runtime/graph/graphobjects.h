// The graph area's classes, as its class objects create them, and the category entries
// that the mapper writes and the device enumerator reads.
#pragma once

#include <platform/dshow.h>

#include <string>

namespace kst_graph {

HRESULT CreateFilterGraph(REFIID riid, void** ppv) noexcept;
HRESULT CreateFilterMapper(REFIID riid, void** ppv) noexcept;
HRESULT CreateSystemDeviceEnum(REFIID riid, void** ppv) noexcept;

// HKEY_CLASSES_ROOT\CLSID\{category}\Instance, and one entry below it.
std::u16string CategoryKeyPath(REFGUID category);
std::u16string InstanceKeyPath(REFGUID category, const std::u16string& instance);
// A moniker naming one category entry; its display name is "@device:sw:{category}\instance".
HRESULT CreateCategoryMoniker(REFGUID category, const std::u16string& instance, IMoniker** ppMoniker) noexcept;
// A property bag over the values of a key below HKEY_CLASSES_ROOT.
HRESULT CreateRegistryPropertyBag(const std::u16string& keyPath, IPropertyBag** ppBag) noexcept;

} // namespace kst_graph
