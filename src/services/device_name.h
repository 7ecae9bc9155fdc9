#pragma once

#include <QString>
#include <optional>

#include "utils/result.h"

class PreferencesStore;

// The name the user chose for this device, kept in the preferences. It is announced as
// the mDNS instance name, which is one DNS label: 1 to 63 bytes of UTF-8.
namespace DeviceName {

inline const QString kPreferenceKey = QStringLiteral("device_name");
constexpr int kMaxBytes = 63;

enum class Problem { empty, tooLong, controlCharacter };

// The name as it would be kept: white space at either end removed.
QString normalized(const QString& name);
// Why a (normalized) name cannot be used; none when it can.
std::optional<Problem> check(const QString& name);

// The stored name, when there is one and it can still be used.
std::optional<QString> load(PreferencesStore& store);
// Stores a name that passed `check`; refuses any other.
Status save(PreferencesStore& store, const QString& name);

}  // namespace DeviceName
