// The text the card reports for a SeaIO library error code (its "SealevelError" parameter).
#pragma once

// The text of a library error code; "Unknown error." for a code the library does not define.
const char16_t* SealevelErrorText(int code);
