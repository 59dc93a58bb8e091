// The filter base classes in one include: COM objects, locks, events and worker threads,
// media types, filters and pins, allocators and samples, output queues and persistence.
#pragma once

#include <baseclasses/allocator.h>
#include <baseclasses/amevent.h>
#include <baseclasses/amthread.h>
#include <baseclasses/basefilter.h>
#include <baseclasses/basepin.h>
#include <baseclasses/critsec.h>
#include <baseclasses/enummediatypes.h>
#include <baseclasses/enumpins.h>
#include <baseclasses/inputpin.h>
#include <baseclasses/mediasample.h>
#include <baseclasses/mediatype.h>
#include <baseclasses/outputpin.h>
#include <baseclasses/outputqueue.h>
#include <baseclasses/persiststream.h>
#include <baseclasses/unknown.h>
#include <platform/dshow.h>
