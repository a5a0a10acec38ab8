// automation/type_library.h: the component's type library, KestovaFtpServer 1.0: its
// enumerations, its ten interfaces with every member, DISPID, parameter, flag and help
// string, and its five classes. The objects of the component take their IDispatch side
// from these descriptions (DispatchImpl), and ondrel-typelib prints them. Immutable
// static data: any thread may read it.
#pragma once

#include "platform/com/type_description.h"

namespace ondrel::automation {

const com::LibraryDescription& TypeLibrary();

const com::InterfaceDescription& OndrelObjDescription();
// IOndrelObj's members followed by those of its extension interface.
const com::InterfaceDescription& OndrelObj2Description();
const com::InterfaceDescription& FtpUserDescription();
// IFtpUser's members followed by those of its extension interface.
const com::InterfaceDescription& FtpUser2Description();
const com::InterfaceDescription& UsersDescription();
const com::InterfaceDescription& VirtualFoldersDescription();
const com::InterfaceDescription& VirtualFolderDescription();
const com::InterfaceDescription& OndrelObjNotifyDescription();
// IOndrelObjNotify's events followed by the extension events.
const com::InterfaceDescription& OndrelObjNotify2Description();
const com::InterfaceDescription& OndrelObjEventsDescription();

}  // namespace ondrel::automation
