# Build settings of Pelora Mail: the program's identity and the three origins the page may contact.
# The origins are used twice: in the page's content security policy and, through the asset packer,
# in the front end (the packer rewrites the committed default origins in the scripts it embeds).

set(PELORA_PRODUCT_NAME "Pelora Mail")
set(PELORA_VERSION "1.1.7")
set(PELORA_IDENTIFIER "vur.ovazizozor.eva")
set(PELORA_SECRET_SERVICE "doz.udororerev.ove.zaririre-rovovad")

# The committed front end names these defaults; keep them in step with webmail/.
set(PELORA_DEFAULT_SERVER_ORIGIN "https://mail.pelora.example")
set(PELORA_DEFAULT_SITE_ORIGIN "https://www.pelora.example")
set(PELORA_DEFAULT_DOH_ORIGIN "https://cloudflare-dns.com")

set(PELORA_SERVER_ORIGIN "" CACHE STRING "Origin of the hosted mail service (JMAP, administration API); empty: the default")
set(PELORA_SITE_ORIGIN "" CACHE STRING "Origin of the public web site (update feed); empty: the default")
set(PELORA_DOH_ORIGIN "" CACHE STRING "Origin of the DNS-over-HTTPS resolver; empty: the default")
foreach(kind SERVER SITE DOH)
  if(PELORA_${kind}_ORIGIN STREQUAL "")
    set(PELORA_${kind}_ORIGIN "${PELORA_DEFAULT_${kind}_ORIGIN}")
  endif()
endforeach()

# An origin is https://host[:port] with no path; plain http is accepted only for loopback hosts,
# which is what the local demo service uses.
function(pelora_check_origin name value)
  if(value MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
    return()
  endif()
  if(value MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?$")
    return()
  endif()
  message(FATAL_ERROR "${name} must be an https origin without a path (http only for loopback), got '${value}'")
endfunction()

pelora_check_origin(PELORA_SERVER_ORIGIN "${PELORA_SERVER_ORIGIN}")
pelora_check_origin(PELORA_SITE_ORIGIN "${PELORA_SITE_ORIGIN}")
pelora_check_origin(PELORA_DOH_ORIGIN "${PELORA_DOH_ORIGIN}")
