# Filter base classes: CUnknown, CAMThread, filters, pins, allocators, queues, persistence, factories.
