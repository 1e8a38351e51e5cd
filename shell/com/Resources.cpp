/*
 * Keeps a library's resources in maps keyed by id, filled through setters that return the table so
 * that calls can be chained. Setting an id again replaces what it held. Strings and scripts are
 * handed out as copies, while icons and menus are returned as pointers into the table, so they
 * must not be used after the table is gone or that entry is replaced.
 */
#include "shell/com/Resources.h"

#include <iterator>

namespace Com {

ResourceTable& ResourceTable::String(unsigned id, std::wstring text) {
  m_strings[id] = std::move(text);
  return *this;
}

ResourceTable& ResourceTable::Script(unsigned id, std::wstring text) {
  m_scripts[id] = std::move(text);
  return *this;
}

ResourceTable& ResourceTable::Icons(unsigned id, IconGroup group) {
  m_icons[id] = std::move(group);
  return *this;
}

ResourceTable& ResourceTable::MenuResource(unsigned id, Menu menu) {
  m_menus[id] = std::move(menu);
  return *this;
}

std::wstring ResourceTable::LoadString(unsigned id, bool serverEdition) const {
  const auto found = m_strings.find(id);
  if (found == m_strings.end()) {
    return {};
  }
  std::wstring text = found->second;
  if (!serverEdition) {
    return text;
  }
  const auto desktop = m_strings.find(kProductNameString);
  const auto server = m_strings.find(kServerProductNameString);
  // An empty desktop name would match at every position, so it turns the replacement off, as does
  // a missing name.
  if (desktop == m_strings.end() || server == m_strings.end() || desktop->second.empty()) {
    return text;
  }
  const std::wstring& from = desktop->second;
  const std::wstring& to = server->second;
  // The search resumes after the inserted text. If the new name contains the old one, rescanning
  // it would never end.
  for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::optional<std::wstring> ResourceTable::LoadScript(unsigned id) const {
  const auto found = m_scripts.find(id);
  return found == m_scripts.end() ? std::nullopt : std::optional<std::wstring>(found->second);
}

const IconImage* ResourceTable::LoadIcon(unsigned id, int size) const {
  const auto found = m_icons.find(id);
  if (found == m_icons.end() || found->second.images.empty()) {
    return nullptr;
  }
  const IconImage* best = nullptr;
  const IconImage* largest = nullptr;
  for (const IconImage& image : found->second.images) {
    if (image.width == size && image.height == size) {
      return &image;
    }
    // With widths 48, 32 and 16, a request for 24 gives 32, and a request for 64 finds nothing
    // larger and gives 48.
    if (image.width > size && (best == nullptr || image.width < best->width)) {
      best = &image;
    }
    if (largest == nullptr || image.width > largest->width) {
      largest = &image;
    }
  }
  return best != nullptr ? best : largest;
}

int ResourceTable::IconIndex(unsigned id) const {
  const auto found = m_icons.find(id);
  // With groups 101, 103 and 201, id 201 has index 2; adding a group 102 would move it to 3.
  return found == m_icons.end() ? -1 : static_cast<int>(std::distance(m_icons.begin(), found));
}

const Menu* ResourceTable::LoadMenu(unsigned id) const {
  const auto found = m_menus.find(id);
  return found == m_menus.end() ? nullptr : &found->second;
}

}  // namespace Com
