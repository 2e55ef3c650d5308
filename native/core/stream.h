// The whole platform-free core in one include: addresses, the block encoder, the
// wire formats, the texts, the session and its controller, the tasks and the
// capture run. Each header says which thread may use what it holds.
#pragma once

#include "base64.h"
#include "capture.h"
#include "coalesce.h"
#include "controller.h"
#include "delivery.h"
#include "devices.h"
#include "encoder.h"
#include "handover.h"
#include "host.h"
#include "instance.h"
#include "links.h"
#include "offline.h"
#include "outlet.h"
#include "session.h"
#include "simd.h"
#include "tasks.h"
#include "texts.h"
#include "wire.h"
