# Lays out the KDX_Drivers tree beside the installer with stand-in files of our own:
# the real driver files are not ours to ship, and the installer only copies them.
# Run as: cmake -DDEST=<folder>/KDX_Drivers -P MakeStandInDrivers.cmake
if(NOT DEST)
  message(FATAL_ERROR "DEST is not set")
endif()

function(stand_in folder name)
  set(path "${DEST}/${folder}/${name}")
  set(text "Stand-in ${name} from KDX_Drivers/${folder}; not a real driver file.\n")
  if(EXISTS "${path}")
    file(READ "${path}" old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${text}")
endfunction()

stand_in(sys_32 npf.sys)
stand_in(sys_64 npf.sys)
foreach(folder dll_32/XP dll_32/XP/64 dll_32/Other dll_64 dll_64/64)
  stand_in(${folder} Packet.dll)
  stand_in(${folder} wpcap.dll)
endforeach()
