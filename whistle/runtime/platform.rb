# Which platform the game runs on: the name the engine started with, the
# Symbols each name answers to, and the Steam release flag that adds the
# Steam Symbols to the desktops. Both can be set to emulate a platform.
module FWX
  class Runtime
    module Platform
      PLATFORM_NAMES = {
        'Mac OS X' => [:desktop, :macos, :osx, :mac, :macosx],
        'Windows' => [:desktop, :windows, :win],
        'Linux' => [:desktop, :linux, :nix],
        'Emscripten' => [:web, :wasm, :html, :emscripten],
        'iOS' => [:mobile, :ios, :touch],
        'Android' => [:mobile, :android, :touch],
        'Steam Deck' => [:steamdeck, :steam_deck, :steam]
      }.freeze

      DESKTOP_PLATFORMS = ['Mac OS X', 'Windows', 'Linux'].freeze
      STEAM_DESKTOP_SYMBOLS = [:steam, :steam_desktop, :steamdesktop].freeze

      def platform
        @platform
      end

      def platform=(name)
        unless PLATFORM_NAMES.key?(name)
          lines = PLATFORM_NAMES.keys.map { |n| "  $fwx.platform = #{n.inspect}\n" }.join
          raise "* ERROR: Invalid platform was provided.\n" \
                "~#{name.inspect}~ is not a platform. Valid platforms are:\n" \
                "#{lines}" \
                "To emulate a Steam release on a desktop, also set:\n" \
                "  $fwx.is_steam_release = true\n"
        end

        @platform = name
        @platform_mappings = nil
        platform_mappings
        name
      end

      def is_steam_release
        @is_steam_release
      end

      def is_steam_release=(value)
        @is_steam_release = value
        @platform_mappings = nil
        platform_mappings
        value
      end

      # Name -> Symbols, built once per platform or Steam flag.
      def platform_mappings
        @platform_mappings ||= __build_platform_mappings__
      end

      # A platform name answers whether it is the current one; anything
      # else whether the current platform answers to it.
      def platform?(value)
        mappings = platform_mappings
        return value == @platform if mappings.key?(value)

        symbols = mappings[@platform]
        symbols ? symbols.include?(value) : false
      end

      private

      def __build_platform_mappings__
        touch = @args && @args.inputs.respond_to?(:touch_enabled) && @args.inputs.touch_enabled
        result = {}
        PLATFORM_NAMES.each do |name, symbols|
          list = symbols.dup
          list << :touch if name == 'Emscripten' && touch
          list.concat(STEAM_DESKTOP_SYMBOLS) if @is_steam_release && DESKTOP_PLATFORMS.include?(name)
          result[name] = list
        end
        result
      end
    end

    include Platform
  end
end
