// The system message table.
#include "kernel/system_messages.h"

#include <platform/errors.h>
#include <platform/kernel.h>

namespace kernel {
namespace {

// Turns a numeric error, status or result code into a readable sentence in English or German. The
// texts sit in one constant table ordered by unsigned code, and the lookup bisects it, so the
// order carries meaning: a compile-time check walks the same table and stops the build when a row
// is out of place or repeated. A lookup first folds wrapped Win32 codes back to their plain form,
// then searches, then picks the language column. Nothing here allocates, locks or writes shared
// state, so several threads may look up texts at once.
struct SystemMessage {
    // The search key, held as an unsigned 32-bit value. Result codes such as E_FAIL are negative
    // as signed numbers, so their rows convert them with static_cast<DWORD>; 0x80004005 then sorts
    // above the plain Win32 codes instead of below zero. Without the cast, brace initialisation
    // would refuse the negative constant as a narrowing conversion.
    DWORD id;
    // Serves as the fallback for languages other than German, so it has to be set in each row: the
    // lookup returns it without a null test, and a null here would look to the caller like an
    // unknown code. The texts end in a carriage return and line feed, which the caller receives as
    // part of the message.
    const WCHAR* english;
    // May be null for a row without a translation; the lookup then falls back to the English text.
    // The pointer refers to a string literal, as english does, so a row owns nothing and the table
    // can be a compile-time constant. Adjacent literals in a long text are joined by the compiler,
    // so splitting one over two source lines adds nothing to the message.
    const WCHAR* german;
};

// Sorted by id, so that lookups can bisect.
constexpr SystemMessage kMessages[] = {
    // Win32 error codes.
    {ERROR_SUCCESS, u"The operation succeeded.\r\n", u"Der Vorgang war erfolgreich.\r\n"},
    {ERROR_INVALID_FUNCTION, u"The function is not valid for this object.\r\n",
     u"Die Funktion ist für dieses Objekt nicht gültig.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"No file of this name could be found.\r\n",
     u"Es wurde keine Datei dieses Namens gefunden.\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The path could not be found.\r\n", u"Der Pfad wurde nicht gefunden.\r\n"},
    {ERROR_TOO_MANY_OPEN_FILES, u"Too many files are open to open another one.\r\n",
     u"Es sind zu viele Dateien geöffnet, um eine weitere zu öffnen.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access to the object was refused.\r\n",
     u"Der Zugriff auf das Objekt wurde verweigert.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle does not name an open object.\r\n",
     u"Das Handle bezeichnet kein geöffnetes Objekt.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to carry out this command.\r\n",
     u"Für diesen Befehl ist nicht genug Speicher vorhanden.\r\n"},
    {ERROR_BAD_FORMAT, u"The program or module has an invalid format.\r\n",
     u"Das Programm oder Modul hat ein ungültiges Format.\r\n"},
    {ERROR_INVALID_ACCESS, u"The requested kind of access is not valid.\r\n",
     u"Die angeforderte Zugriffsart ist ungültig.\r\n"},
    {ERROR_INVALID_DATA, u"The data are not valid.\r\n", u"Die Daten sind ungültig.\r\n"},
    {ERROR_OUTOFMEMORY, u"There is not enough memory to complete the operation.\r\n",
     u"Für den Vorgang ist nicht genug Speicher vorhanden.\r\n"},
    {ERROR_NO_MORE_FILES, u"There are no more entries to list.\r\n", u"Es sind keine weiteren Einträge vorhanden.\r\n"},
    {ERROR_BAD_LENGTH, u"A length given to the operation is wrong.\r\n",
     u"Eine an den Vorgang übergebene Länge ist falsch.\r\n"},
    {ERROR_WRITE_FAULT, u"Writing to the device failed.\r\n", u"Das Schreiben auf das Gerät ist fehlgeschlagen.\r\n"},
    {ERROR_READ_FAULT, u"Reading from the device failed.\r\n", u"Das Lesen vom Gerät ist fehlgeschlagen.\r\n"},
    {ERROR_GEN_FAILURE, u"A device attached to the system does not work.\r\n",
     u"Ein angeschlossenes Gerät funktioniert nicht.\r\n"},
    {ERROR_SHARING_VIOLATION, u"The file cannot be used because another process is using it.\r\n",
     u"Die Datei kann nicht verwendet werden, weil ein anderer Prozess sie verwendet.\r\n"},
    {ERROR_LOCK_VIOLATION, u"Another process has locked a part of the file.\r\n",
     u"Ein anderer Prozess hat einen Teil der Datei gesperrt.\r\n"},
    {ERROR_HANDLE_EOF, u"The end of the file was reached.\r\n", u"Das Ende der Datei wurde erreicht.\r\n"},
    {ERROR_HANDLE_DISK_FULL, u"The disk is full.\r\n", u"Der Datenträger ist voll.\r\n"},
    {ERROR_NOT_SUPPORTED, u"The request is not supported.\r\n", u"Die Anforderung wird nicht unterstützt.\r\n"},
    {ERROR_FILE_EXISTS, u"The file exists already.\r\n", u"Die Datei ist bereits vorhanden.\r\n"},
    {ERROR_INVALID_PARAMETER, u"A parameter is not valid.\r\n", u"Ein Parameter ist ungültig.\r\n"},
    {ERROR_BROKEN_PIPE, u"The pipe has been closed at its other end.\r\n",
     u"Die Pipe wurde an ihrem anderen Ende geschlossen.\r\n"},
    {ERROR_DISK_FULL, u"There is not enough space left on the disk.\r\n",
     u"Auf dem Datenträger ist nicht genug Platz frei.\r\n"},
    {ERROR_CALL_NOT_IMPLEMENTED, u"This function is not available on this system.\r\n",
     u"Diese Funktion ist auf diesem System nicht verfügbar.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to the call is too small.\r\n",
     u"Der an den Aufruf übergebene Datenbereich ist zu klein.\r\n"},
    {ERROR_INVALID_NAME, u"The syntax of the file name, folder name or volume label is wrong.\r\n",
     u"Die Syntax des Datei-, Ordner- oder Datenträgernamens ist falsch.\r\n"},
    {ERROR_MOD_NOT_FOUND, u"The module could not be found or loaded.\r\n",
     u"Das Modul wurde nicht gefunden oder konnte nicht geladen werden.\r\n"},
    {ERROR_PROC_NOT_FOUND, u"The procedure could not be found in the module.\r\n",
     u"Die Prozedur wurde im Modul nicht gefunden.\r\n"},
    {ERROR_BAD_PATHNAME, u"The path name is not valid.\r\n", u"Der Pfadname ist ungültig.\r\n"},
    {ERROR_MAX_THRDS_REACHED,
     u"No more threads can be created: the limit of threads for the user or the system is reached.\r\n",
     u"Es können keine weiteren Threads erstellt werden: die Höchstzahl der Threads des Benutzers oder des "
     u"Systems ist erreicht.\r\n"},
    {ERROR_ALREADY_EXISTS, u"The object cannot be created because it exists already.\r\n",
     u"Das Objekt kann nicht erstellt werden, weil es bereits vorhanden ist.\r\n"},
    {ERROR_ENVVAR_NOT_FOUND, u"The environment variable is not set.\r\n",
     u"Die Umgebungsvariable ist nicht gesetzt.\r\n"},
    {ERROR_MORE_DATA, u"More data are available.\r\n", u"Es sind weitere Daten verfügbar.\r\n"},
    {WAIT_TIMEOUT, u"The wait ended because its time limit was reached.\r\n",
     u"Das Warten wurde beendet, weil seine Frist abgelaufen ist.\r\n"},
    {ERROR_NO_MORE_ITEMS, u"There are no more items.\r\n", u"Es sind keine weiteren Elemente vorhanden.\r\n"},
    {ERROR_TOO_MANY_POSTS, u"The semaphore cannot be released that many times.\r\n",
     u"Das Semaphor kann nicht so oft freigegeben werden.\r\n"},
    {ERROR_MR_MID_NOT_FOUND, u"There is no message text for this message number.\r\n",
     u"Zu dieser Meldungsnummer gibt es keinen Meldungstext.\r\n"},
    {ERROR_INVALID_FLAGS, u"The flags are not valid.\r\n", u"Die Flags sind ungültig.\r\n"},
    {ERROR_BADDB, u"The settings store is damaged.\r\n", u"Der Einstellungsspeicher ist beschädigt.\r\n"},
    {ERROR_BADKEY, u"The settings key is not valid.\r\n", u"Der Einstellungsschlüssel ist ungültig.\r\n"},
    {ERROR_CANTOPEN, u"The settings key could not be opened.\r\n",
     u"Der Einstellungsschlüssel konnte nicht geöffnet werden.\r\n"},
    {ERROR_CANTREAD, u"The settings key could not be read.\r\n",
     u"Der Einstellungsschlüssel konnte nicht gelesen werden.\r\n"},
    {ERROR_CANTWRITE, u"The settings key could not be written.\r\n",
     u"Der Einstellungsschlüssel konnte nicht geschrieben werden.\r\n"},
    {ERROR_REGISTRY_CORRUPT, u"A file of the settings store is damaged.\r\n",
     u"Eine Datei des Einstellungsspeichers ist beschädigt.\r\n"},
    {ERROR_REGISTRY_IO_FAILED, u"Reading or writing a file of the settings store failed.\r\n",
     u"Das Lesen oder Schreiben einer Datei des Einstellungsspeichers ist fehlgeschlagen.\r\n"},
    {ERROR_KEY_DELETED, u"The settings key has been deleted.\r\n", u"Der Einstellungsschlüssel wurde gelöscht.\r\n"},
    {ERROR_NO_UNICODE_TRANSLATION, u"The text contains characters that cannot be converted.\r\n",
     u"Der Text enthält Zeichen, die sich nicht umwandeln lassen.\r\n"},
    {ERROR_DLL_INIT_FAILED, u"The initialisation of a library failed.\r\n",
     u"Die Initialisierung einer Bibliothek ist fehlgeschlagen.\r\n"},
    {ERROR_INVALID_WINDOW_HANDLE, u"The window handle is not valid.\r\n", u"Das Fensterhandle ist ungültig.\r\n"},
    {ERROR_CANNOT_FIND_WND_CLASS, u"The window class could not be found.\r\n",
     u"Die Fensterklasse wurde nicht gefunden.\r\n"},
    {ERROR_CLASS_ALREADY_EXISTS, u"The window class exists already.\r\n",
     u"Die Fensterklasse ist bereits vorhanden.\r\n"},
    {ERROR_TIMEOUT, u"The operation did not finish in time.\r\n",
     u"Der Vorgang wurde nicht rechtzeitig abgeschlossen.\r\n"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, u"The module has no resources.\r\n", u"Das Modul enthält keine Ressourcen.\r\n"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, u"The module has no resources of this type.\r\n",
     u"Das Modul enthält keine Ressourcen dieses Typs.\r\n"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, u"The module has no resource of this name.\r\n",
     u"Das Modul enthält keine Ressource dieses Namens.\r\n"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, u"The module has no resource of this name in this language.\r\n",
     u"Das Modul enthält keine Ressource dieses Namens in dieser Sprache.\r\n"},
    {ERROR_RESOURCE_ENUM_USER_STOP, u"The enumeration of resources was ended by its caller.\r\n",
     u"Die Aufzählung der Ressourcen wurde vom Aufrufer beendet.\r\n"},

    // Filter-graph success codes.
    {static_cast<DWORD>(VFW_S_NO_MORE_ITEMS), u"The end of the list has been reached.\r\n",
     u"Das Ende der Liste wurde erreicht.\r\n"},
    {static_cast<DWORD>(VFW_S_DUPLICATE_NAME), u"The filter was added under a changed name, its own being in use.\r\n",
     u"Der Filter wurde unter einem geänderten Namen hinzugefügt, da sein eigener schon vergeben ist.\r\n"},
    {static_cast<DWORD>(VFW_S_STATE_INTERMEDIATE), u"The state change has not finished yet.\r\n",
     u"Der Zustandswechsel ist noch nicht abgeschlossen.\r\n"},
    {static_cast<DWORD>(VFW_S_CANT_CUE), u"The filter is paused but cannot deliver data yet.\r\n",
     u"Der Filter ist angehalten, kann aber noch keine Daten liefern.\r\n"},

    // General COM codes.
    {static_cast<DWORD>(E_NOTIMPL), u"The method is not implemented.\r\n", u"Die Methode ist nicht implementiert.\r\n"},
    {static_cast<DWORD>(E_NOINTERFACE), u"The object does not support this interface.\r\n",
     u"Das Objekt unterstützt diese Schnittstelle nicht.\r\n"},
    {static_cast<DWORD>(E_POINTER), u"A pointer is not valid.\r\n", u"Ein Zeiger ist ungültig.\r\n"},
    {static_cast<DWORD>(E_ABORT), u"The operation was aborted.\r\n", u"Der Vorgang wurde abgebrochen.\r\n"},
    {static_cast<DWORD>(E_FAIL), u"An unspecified error occurred.\r\n",
     u"Ein nicht näher bezeichneter Fehler ist aufgetreten.\r\n"},
    {static_cast<DWORD>(E_UNEXPECTED), u"A failure that was not expected occurred.\r\n",
     u"Ein unerwarteter Fehler ist aufgetreten.\r\n"},
    {static_cast<DWORD>(RPC_E_CHANGED_MODE),
     u"The thread's concurrency model cannot be changed after it has been set.\r\n",
     u"Das Parallelitätsmodell des Threads kann nach dem Festlegen nicht mehr geändert werden.\r\n"},
    {static_cast<DWORD>(DISP_E_TYPEMISMATCH), u"The types do not match.\r\n", u"Die Typen stimmen nicht überein.\r\n"},
    {static_cast<DWORD>(DISP_E_EXCEPTION), u"An exception occurred.\r\n", u"Eine Ausnahme ist aufgetreten.\r\n"},

    // Structured storage and streams.
    {static_cast<DWORD>(STG_E_INVALIDFUNCTION), u"The function cannot be carried out on this storage.\r\n",
     u"Die Funktion kann für diesen Speicher nicht ausgeführt werden.\r\n"},
    {static_cast<DWORD>(STG_E_FILENOTFOUND), u"The storage file could not be found.\r\n",
     u"Die Speicherdatei wurde nicht gefunden.\r\n"},
    {static_cast<DWORD>(STG_E_PATHNOTFOUND), u"The storage path could not be found.\r\n",
     u"Der Speicherpfad wurde nicht gefunden.\r\n"},
    {static_cast<DWORD>(STG_E_TOOMANYOPENFILES), u"Too many storage files are open.\r\n",
     u"Es sind zu viele Speicherdateien geöffnet.\r\n"},
    {static_cast<DWORD>(STG_E_ACCESSDENIED), u"Access to the storage object was refused.\r\n",
     u"Der Zugriff auf das Speicherobjekt wurde verweigert.\r\n"},
    {static_cast<DWORD>(STG_E_INVALIDHANDLE), u"The storage handle is not valid.\r\n",
     u"Das Speicherhandle ist ungültig.\r\n"},
    {static_cast<DWORD>(STG_E_INSUFFICIENTMEMORY), u"There is not enough memory for the storage operation.\r\n",
     u"Für den Speichervorgang ist nicht genug Arbeitsspeicher vorhanden.\r\n"},
    {static_cast<DWORD>(STG_E_INVALIDPOINTER), u"A pointer passed to the storage is not valid.\r\n",
     u"Ein an den Speicher übergebener Zeiger ist ungültig.\r\n"},
    {static_cast<DWORD>(STG_E_NOMOREFILES), u"There are no more storage entries.\r\n",
     u"Es sind keine weiteren Speichereinträge vorhanden.\r\n"},
    {static_cast<DWORD>(STG_E_SEEKERROR), u"Moving the stream position failed.\r\n",
     u"Das Versetzen der Datenstromposition ist fehlgeschlagen.\r\n"},
    {static_cast<DWORD>(STG_E_WRITEFAULT), u"Writing to the stream failed.\r\n",
     u"Das Schreiben in den Datenstrom ist fehlgeschlagen.\r\n"},
    {static_cast<DWORD>(STG_E_READFAULT), u"Reading from the stream failed.\r\n",
     u"Das Lesen aus dem Datenstrom ist fehlgeschlagen.\r\n"},
    {static_cast<DWORD>(STG_E_SHAREVIOLATION), u"The storage object is in use by another process.\r\n",
     u"Das Speicherobjekt wird von einem anderen Prozess verwendet.\r\n"},
    {static_cast<DWORD>(STG_E_LOCKVIOLATION), u"A part of the storage is locked by another process.\r\n",
     u"Ein Teil des Speichers ist von einem anderen Prozess gesperrt.\r\n"},
    {static_cast<DWORD>(STG_E_FILEALREADYEXISTS), u"The storage file exists already.\r\n",
     u"Die Speicherdatei ist bereits vorhanden.\r\n"},
    {static_cast<DWORD>(STG_E_INVALIDPARAMETER), u"A parameter passed to the storage is not valid.\r\n",
     u"Ein an den Speicher übergebener Parameter ist ungültig.\r\n"},
    {static_cast<DWORD>(STG_E_MEDIUMFULL), u"There is no space left for the storage.\r\n",
     u"Für den Speicher ist kein Platz mehr frei.\r\n"},
    {static_cast<DWORD>(STG_E_UNIMPLEMENTEDFUNCTION), u"The storage does not implement this function.\r\n",
     u"Der Speicher implementiert diese Funktion nicht.\r\n"},
    {static_cast<DWORD>(STG_E_INVALIDFLAG), u"A flag passed to the storage is not valid.\r\n",
     u"Ein an den Speicher übergebenes Flag ist ungültig.\r\n"},
    {static_cast<DWORD>(STG_E_REVERTED), u"The storage object has been reverted and is no longer usable.\r\n",
     u"Das Speicherobjekt wurde zurückgesetzt und ist nicht mehr verwendbar.\r\n"},
    {static_cast<DWORD>(STG_E_CANTSAVE), u"The storage object could not be saved.\r\n",
     u"Das Speicherobjekt konnte nicht gespeichert werden.\r\n"},

    // Class and server codes.
    {static_cast<DWORD>(CLASS_E_NOAGGREGATION), u"This class cannot be created as part of an aggregate.\r\n",
     u"Diese Klasse kann nicht als Teil eines Aggregats erstellt werden.\r\n"},
    {static_cast<DWORD>(CLASS_E_CLASSNOTAVAILABLE), u"The class factory cannot supply the requested class.\r\n",
     u"Die Klassenfabrik kann die angeforderte Klasse nicht liefern.\r\n"},
    {static_cast<DWORD>(REGDB_E_READREGDB), u"The class registration could not be read from the settings store.\r\n",
     u"Die Klassenregistrierung konnte nicht aus dem Einstellungsspeicher gelesen werden.\r\n"},
    {static_cast<DWORD>(REGDB_E_WRITEREGDB), u"The class registration could not be written to the settings store.\r\n",
     u"Die Klassenregistrierung konnte nicht in den Einstellungsspeicher geschrieben werden.\r\n"},
    {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"The class is not registered.\r\n",
     u"Die Klasse ist nicht registriert.\r\n"},
    {static_cast<DWORD>(CO_E_NOTINITIALIZED), u"The COM library has not been initialised on this thread.\r\n",
     u"Die COM-Bibliothek wurde in diesem Thread nicht initialisiert.\r\n"},
    {static_cast<DWORD>(CO_E_CLASSSTRING), u"The class identifier text is not valid.\r\n",
     u"Der Text der Klassenkennung ist ungültig.\r\n"},
    {static_cast<DWORD>(CO_E_IIDSTRING), u"The interface identifier text is not valid.\r\n",
     u"Der Text der Schnittstellenkennung ist ungültig.\r\n"},
    {static_cast<DWORD>(CO_E_DLLNOTFOUND), u"The server module of the class could not be found.\r\n",
     u"Das Servermodul der Klasse wurde nicht gefunden.\r\n"},
    {static_cast<DWORD>(CO_E_ERRORINDLL), u"The server module of the class could not be used.\r\n",
     u"Das Servermodul der Klasse ist nicht verwendbar.\r\n"},

    // Connection points (these values are shared with the first filter-graph codes; the
    // connection-point meaning is the one this system reports).
    {static_cast<DWORD>(CONNECT_E_NOCONNECTION), u"There is no connection for this cookie.\r\n",
     u"Zu diesem Cookie besteht keine Verbindung.\r\n"},
    {static_cast<DWORD>(CONNECT_E_ADVISELIMIT), u"The connection point cannot take any more connections.\r\n",
     u"Der Verbindungspunkt kann keine weiteren Verbindungen annehmen.\r\n"},
    {static_cast<DWORD>(CONNECT_E_CANNOTCONNECT),
     u"The sink does not support the interface this connection point needs.\r\n",
     u"Die Senke unterstützt die Schnittstelle nicht, die dieser Verbindungspunkt benötigt.\r\n"},
    {static_cast<DWORD>(CONNECT_E_OVERRIDDEN), u"The connection has been taken over by another one.\r\n",
     u"Die Verbindung wurde von einer anderen übernommen.\r\n"},

    // Filter graph.
    {static_cast<DWORD>(VFW_E_ALREADY_CONNECTED), u"The pin is connected already.\r\n",
     u"Der Pin ist bereits verbunden.\r\n"},
    {static_cast<DWORD>(VFW_E_FILTER_ACTIVE), u"The operation cannot be done while the filter is active.\r\n",
     u"Der Vorgang ist nicht möglich, solange der Filter aktiv ist.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_TYPES), u"The pin offers no media types.\r\n",
     u"Der Pin bietet keine Medientypen an.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_ACCEPTABLE_TYPES), u"The pins have no media type in common.\r\n",
     u"Die Pins haben keinen gemeinsamen Medientyp.\r\n"},
    {static_cast<DWORD>(VFW_E_INVALID_DIRECTION), u"Two pins of the same direction cannot be connected.\r\n",
     u"Zwei Pins gleicher Richtung können nicht verbunden werden.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_CONNECTED), u"The pin is not connected.\r\n", u"Der Pin ist nicht verbunden.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_ALLOCATOR), u"No sample buffer allocator is available.\r\n",
     u"Es ist keine Zuweisung für Sample-Puffer verfügbar.\r\n"},
    {static_cast<DWORD>(VFW_E_RUNTIME_ERROR), u"A run-time error occurred.\r\n",
     u"Ein Laufzeitfehler ist aufgetreten.\r\n"},
    {static_cast<DWORD>(VFW_E_BUFFER_NOTSET), u"No buffer space has been set.\r\n",
     u"Es wurde kein Pufferspeicher festgelegt.\r\n"},
    {static_cast<DWORD>(VFW_E_BUFFER_OVERFLOW), u"The buffer is too small for the data.\r\n",
     u"Der Puffer ist für die Daten zu klein.\r\n"},
    {static_cast<DWORD>(VFW_E_BADALIGN), u"The buffer alignment is not valid.\r\n",
     u"Die Pufferausrichtung ist ungültig.\r\n"},
    {static_cast<DWORD>(VFW_E_ALREADY_COMMITTED), u"The allocator cannot be changed once it is committed.\r\n",
     u"Die Zuweisung kann nach der Festschreibung nicht mehr geändert werden.\r\n"},
    {static_cast<DWORD>(VFW_E_BUFFERS_OUTSTANDING), u"Buffers of the allocator are still in use.\r\n",
     u"Puffer der Zuweisung werden noch verwendet.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_COMMITTED), u"The allocator has not been committed.\r\n",
     u"Die Zuweisung wurde nicht festgeschrieben.\r\n"},
    {static_cast<DWORD>(VFW_E_SIZENOTSET), u"The buffer size has not been set.\r\n",
     u"Die Puffergröße wurde nicht festgelegt.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_CLOCK), u"There is no clock to synchronise with.\r\n",
     u"Es gibt keine Uhr zur Synchronisation.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_SINK), u"No sink for events has been set.\r\n",
     u"Es wurde keine Senke für Ereignisse festgelegt.\r\n"},
    {static_cast<DWORD>(VFW_E_NO_INTERFACE), u"A required interface is not implemented.\r\n",
     u"Eine benötigte Schnittstelle ist nicht implementiert.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_FOUND), u"The object or name could not be found.\r\n",
     u"Das Objekt oder der Name wurde nicht gefunden.\r\n"},
    {static_cast<DWORD>(VFW_E_CANNOT_CONNECT), u"No combination of filters could be found to make the connection.\r\n",
     u"Es wurde keine Filterkombination gefunden, die die Verbindung herstellt.\r\n"},
    {static_cast<DWORD>(VFW_E_CANNOT_RENDER), u"No combination of filters could be found to render the stream.\r\n",
     u"Es wurde keine Filterkombination gefunden, die den Datenstrom wiedergibt.\r\n"},
    {static_cast<DWORD>(VFW_E_CHANGING_FORMAT), u"The format could not be changed.\r\n",
     u"Das Format konnte nicht geändert werden.\r\n"},
    {static_cast<DWORD>(VFW_E_STATE_CHANGED), u"The state changed while the operation was running.\r\n",
     u"Der Zustand hat sich während des Vorgangs geändert.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_STOPPED), u"The filter must be stopped first.\r\n",
     u"Der Filter muss zuerst gestoppt werden.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_PAUSED), u"The filter must be paused first.\r\n",
     u"Der Filter muss zuerst angehalten werden.\r\n"},
    {static_cast<DWORD>(VFW_E_NOT_RUNNING), u"The filter is not running.\r\n", u"Der Filter läuft nicht.\r\n"},
    {static_cast<DWORD>(VFW_E_WRONG_STATE), u"The filter is in the wrong state for this operation.\r\n",
     u"Der Filter ist für diesen Vorgang im falschen Zustand.\r\n"},
    {static_cast<DWORD>(VFW_E_START_TIME_AFTER_END), u"The start time lies after the end time.\r\n",
     u"Die Startzeit liegt nach der Endzeit.\r\n"},
    {static_cast<DWORD>(VFW_E_INVALID_RECT), u"The rectangle is not valid.\r\n", u"Das Rechteck ist ungültig.\r\n"},
    {static_cast<DWORD>(VFW_E_TYPE_NOT_ACCEPTED), u"The pin does not accept this media type.\r\n",
     u"Der Pin akzeptiert diesen Medientyp nicht.\r\n"},
    {static_cast<DWORD>(VFW_E_SAMPLE_REJECTED), u"The sample cannot be rendered.\r\n",
     u"Das Sample kann nicht wiedergegeben werden.\r\n"},
    {static_cast<DWORD>(VFW_E_SAMPLE_REJECTED_EOS), u"The sample arrived after the end of the stream.\r\n",
     u"Das Sample ist nach dem Ende des Datenstroms eingetroffen.\r\n"},
    {static_cast<DWORD>(VFW_E_DUPLICATE_NAME), u"A filter of this name is in the graph already.\r\n",
     u"Ein Filter dieses Namens ist bereits im Graphen.\r\n"},
    {static_cast<DWORD>(VFW_E_TIMEOUT), u"The operation timed out.\r\n",
     u"Die Zeit für den Vorgang ist abgelaufen.\r\n"},
    {static_cast<DWORD>(VFW_E_SAMPLE_TIME_NOT_SET), u"The sample carries no time stamp.\r\n",
     u"Das Sample hat keinen Zeitstempel.\r\n"},
    {static_cast<DWORD>(VFW_E_MEDIA_TIME_NOT_SET), u"The sample carries no media time.\r\n",
     u"Das Sample hat keine Medienzeit.\r\n"},

    // Class loading.
    {static_cast<DWORD>(CO_E_BAD_PATH),
     u"The server module of the class is registered under a relative path; only absolute paths are loaded.\r\n",
     u"Das Servermodul der Klasse ist unter einem relativen Pfad registriert; geladen werden nur absolute "
     u"Pfade.\r\n"},
};

// Being constexpr, it can run inside a static_assert over the table itself. It compares neighbours
// only: when each id is smaller than the next, the whole table is ascending, because the order is
// transitive. Its definition has to stand after the table and before the assertion, since constant
// evaluation needs both to be complete by then.
constexpr bool IsSorted() {
    // Starts at 1 because each step looks back at row i - 1. The row count comes from the size of
    // the array, so a new row is covered without a constant to update. With a single row the body
    // would not run and the result would be true.
    for (std::size_t i = 1; i < sizeof(kMessages) / sizeof(kMessages[0]); ++i) {
        // The strict comparison rejects duplicates as well as disorder. Ids 2, 3, 3 fail at i = 2
        // because 3 < 3 is false, and 2, 5, 3 fail at i = 2 because 5 < 3 is false. This matters
        // where two names share one value, as the connection-point codes do with the first
        // filter-graph codes: just one of the two names can have a row.
        if (!(kMessages[i - 1].id < kMessages[i].id)) return false;
    }
    return true;
}
// Guards the precondition of the bisection below. A misplaced row would not fail loudly at run
// time: the search could pass it by and report a known code as unknown. The place of a row follows
// its numeric value, not its name or topic: WAIT_TIMEOUT (258) stands between ERROR_MORE_DATA
// (234) and ERROR_NO_MORE_ITEMS (259), and CO_E_BAD_PATH (0x80080004) comes last, apart from the
// other CO_E codes at 0x8004xxxx.
static_assert(IsSorted(), "the message table is sorted by id without duplicates");

} // namespace

// Returns a pointer to static text, which the caller must not free or modify and which stays valid
// after the call. Null means that the code has no row; the last-error value is left alone, so a
// caller that wants to report the miss has to set it. A missing translation is not a failure, and
// the result does not tell whether the text is in the requested language.
const WCHAR* SystemMessageText(DWORD id, LANGID language) noexcept {
    // Tests the upper half as one value: failure bit set and facility 7, the pattern that
    // HRESULT_FROM_WIN32 produces. 0x80070005 matches and becomes 5, so it gets the text of
    // ERROR_ACCESS_DENIED; 0x80070057 becomes 87, ERROR_INVALID_PARAMETER. 0x80030005 has another
    // facility, stays whole and finds the separate STG_E_ACCESSDENIED row. A value without the
    // failure bit, such as 0x00070005, is not folded either.
    if ((id & 0xFFFF0000u) == 0x80070000u) {
        // Has to happen before the search, since the table holds Win32 codes in their plain form.
        // It also means that a row with an id of the form 0x8007xxxx could never be found: the
        // text for E_OUTOFMEMORY (0x8007000E) belongs under 14, ERROR_OUTOFMEMORY. 0x80070000
        // becomes 0 and gets the success text.
        id &= 0xFFFFu; // a Win32 code in its result-code form
    }
    // Searches for the first row whose id is not below the wanted one. Two facts hold at each loop
    // test: rows before lo have smaller ids, and rows from hi onwards have equal or greater ids.
    // Both hold at the start because both ranges are empty, and when lo meets hi, row lo is the
    // one row that can still match.
    std::size_t lo = 0;
    // One past the last row, not the last row itself. This lets lo finish at the row count when
    // the wanted id is greater than all ids in the table, a case the check after the loop relies
    // on.
    std::size_t hi = sizeof(kMessages) / sizeof(kMessages[0]);
    // With a table of the ids 0, 2, 5, 6, a search for 5 starts with lo 0 and hi 4. Row 2 holds 5,
    // which is not below 5, so hi becomes 2; row 1 holds 2, which is below, so lo becomes 2 and
    // the loop ends on the match. A search for 4 takes the same steps and also ends on row 2,
    // where the id differs. A search for 9 moves lo to 3 and then to 4, past the end.
    while (lo < hi) {
        // Rounds down, so mid is at least lo and less than hi. That keeps the index inside the
        // table and makes both branches shrink the range. The sum cannot overflow for a table of
        // this size.
        const std::size_t mid = (lo + hi) / 2;
        if (kMessages[mid].id < id) {
            // The comparison has ruled out row mid, so the search goes on behind it. The + 1 is
            // also what ends the loop: with lo 3 and hi 4, mid is 3, and setting lo to 3 again
            // would repeat the same step forever.
            lo = mid + 1;
        } else {
            // Row mid may itself be the match, so hi must not go below it. Although hi is
            // exclusive, the match stays reachable, because lo can still rise to that index.
            // Equality does not end the loop early; each step makes one id comparison and the test
            // for an exact match is left to the end.
            hi = mid;
        }
    }
    // The bounds test has to come first: when lo equals the row count, short-circuiting keeps
    // kMessages[lo] from reading past the array. Otherwise lo is the nearest id at or above the
    // wanted one, and just an exact match counts. Code 7, for example, lands on the row of
    // ERROR_NOT_ENOUGH_MEMORY (8) and must not borrow its text.
    if (lo == sizeof(kMessages) / sizeof(kMessages[0]) || kMessages[lo].id != id) {
        return nullptr;
    }
    const SystemMessage& m = kMessages[lo];
    // PRIMARYLANGID keeps the low ten bits, so regional variants share the German column: 0x0407
    // (Germany) and 0x0807 (Switzerland) both reduce to 0x07. English US, 0x0409, reduces to 0x09
    // and takes the English column, as do French, 0x040C, and a neutral 0. The conditional
    // operator binds last, so the language comparison and the null test together decide between
    // the two columns.
    return PRIMARYLANGID(language) == LANG_GERMAN && m.german ? m.german : m.english;
}

} // namespace kernel
