// Registration of a module's classes: the COM class keys of every factory template and the
// filter registrations of their setup data, written or removed together.
//
// Registering writes, for each template,
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                  default value: the template's name
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32   default value: the module's file path,
//                                                     "ThreadingModel" = "Both"
// and registers each setup data with the filter mapper in the default filter category
// (the older mapper when the newer one cannot be created). Failures are result codes;
// settings-store failures are 0x8007xxxx codes.
#pragma once

#include <baseclasses/classfactory.h>
#include <platform/dshow.h>

// Registers (TRUE) or unregisters (FALSE) every template of the table. The module path is
// the file of the module that holds the table. Registration first removes an earlier
// filter registration; a failure while writing the class keys puts back what had been
// changed. Unregistration removes the filters, then the class keys.
HRESULT AMovieDllRegisterServer2(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bRegister);

// Writes one class key with its server subkey (replaced as a whole).
HRESULT AMovieSetupRegisterServer(const CLSID& clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = u"Both", LPCWSTR szServerType = u"InprocServer32");
// Removes one class key and everything below it (S_OK when it is not there).
HRESULT AMovieSetupUnregisterServer(const CLSID& clsServer);

// Registers or unregisters one filter's setup data with the mapper. Registration removes
// an earlier registration first; "not found" (0x80070002) counts as success.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* pSetupData, IFilterMapper2* pMapper, BOOL bRegister);
// The same through the older mapper: the filter, then each pin and its media types.
HRESULT AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* pSetupData, IFilterMapper* pMapper, BOOL bRegister);
