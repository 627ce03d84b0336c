// The platform layer as one include.
#pragma once

#include "platwin/types.h"
#include "platwin/guid.h"
#include "platwin/com.h"
#include "platwin/oleauto.h"
#include "platwin/typeinfo.h"
#include "platwin/storage.h"
#include "platwin/win32.h"
#include "platwin/handles.h"
#include "platwin/server.h"
