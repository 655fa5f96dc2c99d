# shellcheck shell=bash
# Sourced by the scripts that install Debian packages.

# install_missing_packages WHAT PACKAGE...: installs those of the packages that are not
# installed yet (apt-get, through sudo when not root); WHAT names them in the messages.
install_missing_packages() {
    local what="$1"
    shift
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        echo "All $what packages are installed."
        return
    fi

    local sudo="" start
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "Installing the $what packages: ${missing[*]}"
    start=$(date +%s)
    $sudo apt-get update
    # Questions (jackd2's realtime priority, for one) keep their defaults, which suit a build machine.
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
    echo "The $what packages installed in $(($(date +%s) - start)) s"
}
