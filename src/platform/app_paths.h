#pragma once

#include <QString>

#include "utils/result.h"

// Names the program to the platform, so that the preferences store and the standard
// folders are the same for the program and the headless peer.
void setApplicationIdentity();

// The documents folder followed by "/drovana_work".
Result<QString> workFolderPath();

// Creates the work folder with its missing parents; an existing folder stays as it is.
Result<QString> ensureWorkFolder();
