// The SeaIO library's error texts; see sealevelerror.h.
#include "sealevelerror.h"

const char16_t* SealevelErrorText(int code) {
  switch (code) {
    case 1: return u"SEAIO_ERROR_PARAM - Invalid parameter passed to driver.";
    case 2: return u"SEAIO_ERROR_NOT_SUPPORTED - Feature not supported for this driver.";
    case 3: return u"SEAIO_ERROR_PORT_NOT_OPEN - Invalid port handle in DLL structures.";
    case 4: return u"SEAIO_ERROR_INVALID_NAME - OS does not recognize device name.";
    case 5: return u"SEAIO_ERROR_SHARING_VIOLATION - Device already opened by another process.";
    case 7:
      return u"SEAIO_ERROR_BUFFER - The pointer to the buffer is NULL or the caller's receive buffer length is "
             u"smaller than the device's defined input capacity.";
    case 8: return u"SEAIO_ERROR_INCOMPLETE";
    case 9: return u"SEAIO_ERROR_GENERAL - General failure.";
    case 10: return u"SEAIO_ERROR_IO_PENDING - I/O is pending";
    case 11: return u"SEAIO_ERROR_NO_TXBUFFER - No transmit buffer.";
    case 12: return u"SEAIO_ERROR_INVALID_DEVICE_REQUEST - Not a valid operation for the device target.";
    case 13:
      return u"SEAIO_ERROR_INVALID_HANDLE - Handle does not belong to open device or not valid for calling process "
             u"or thread.";
    case 14: return u"SEAIO_ERROR_CANCELED";
    case 15: return u"SEAIO_ERROR_LAST";
    case 16: return u"SEAIO_ERROR_NO_MEMORY";
    default: return u"Unknown error.";
  }
}
