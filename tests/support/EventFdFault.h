#pragma once

namespace quorvel::test
{

/** Makes every eventfd() in the process fail (EMFILE, as when the process is out of file
    descriptors) while an instance lives. The test program's own eventfd stands before the C
    library's and passes every other call on to it. */
class EventFdFault
{
public:
    EventFdFault();
    ~EventFdFault();

    EventFdFault (const EventFdFault&) = delete;
    EventFdFault& operator= (const EventFdFault&) = delete;
};

} // namespace quorvel::test
