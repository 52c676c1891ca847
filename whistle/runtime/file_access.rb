# The runtime's file and platform-service helpers: friendlier names and
# error texts over FFI::File and FFI::Misc.
module FWX
  class Runtime
    def read_file(file_name)
      __ffi_file__.read(file_name)
    rescue Exception => e
      raise e, __file_failure_text__('read_file', file_name, e)
    end

    def write_file(file_name, text)
      __ffi_file__.write(file_name, text)
    rescue Exception => e
      raise e, __file_failure_text__('write_file', file_name, e)
    end

    def append_file(file_name, text)
      __ffi_file__.append(file_name, text)
    rescue Exception => e
      raise e, __file_failure_text__('append_file', file_name, e)
    end

    def write_file_root(file_name, text)
      __ffi_file__.write_root(file_name, text)
    end

    def append_file_root(file_name, text)
      __ffi_file__.append_root(file_name, text)
    end

    def list_files(dir)
      __ffi_file__.list(__game_relative_path__(dir))
    end

    def stat_file(path)
      __ffi_file__.stat(path)
    end

    def delete_file(path)
      return nil if __ffi_file__.stat(path).nil?

      prefix = __ffi_file__._game_dir_in_write_dir
      # A game folder outside the write directory is deleted from directly,
      # under the same rules as writing there.
      return __ffi_file__._delete_in_game_dir(path) if prefix.nil?

      __ffi_file__.delete(prefix.empty? ? path : "#{prefix}/#{path}")
    end

    def delete_file_if_exist(path)
      delete_file(path)
    end

    def delete_file_if_exist?(path)
      delete_file_if_exist(path)
      true
    end

    def load_image(file_name)
      __ffi_file__.load_image(file_name)
    end

    def get_pixels(path)
      image = __ffi_file__.load_image(path) || []
      { pixels: image[0], w: image[1], h: image[2] }
    end

    def get_base_dir
      (__ffi_file__.get_base_dir || '').strip
    end

    def get_game_id
      text = read_file('metadata/game_metadata.txt') || ''
      line = text.split("\n").find { |l| l.start_with?('gameid=') } || 'gameid=hello-SDL'
      line.strip.split('=')[1] || ''
    end

    def get_thermal_state
      __ffi_misc__.get_thermal_state
    end

    def create_uuid
      __ffi_misc__.create_uuid
    end

    def request_quit_fatal(reason)
      __ffi_misc__.request_quit_fatal(reason)
    end

    def parse_xml(xmlstr, stripcontent = true)
      __ffi_misc__.parse_xml(xmlstr, stripcontent)
    end

    def parse_xml_file(fname, stripcontent = true)
      __ffi_misc__.parse_xml_file(fname, stripcontent)
    end

    def parse_json(jsonstr)
      __ffi_misc__.parse_json(jsonstr)
    end

    def parse_json_file(fname)
      __ffi_misc__.parse_json_file(fname)
    end

    # Loads native/<platform>/<name>.<ext> of the game and runs its entry
    # points; always nil (the log tells what happened). Libraries stay loaded,
    # but after a reboot the game calls this again to register with the new VM.
    def dlopen(name)
      __ffi_misc__.fwx_dlopen(name)
    end

    def get_dlopen_path(*args)
      __ffi_misc__.get_dlopen_path(*args)
    end

    # Runs the game's own command line through the shell (that is the
    # point of it) and answers its standard output.
    def exec(cmd)
      `#{cmd}`
    end

    def system(cmd)
      puts(exec(cmd))
    end

    private

    def __ffi_file__
      @ffi_file ||= FFI::File.new
    end

    def __ffi_misc__
      @ffi_misc ||= FFI::Misc.new
    end

    def __file_failure_text__(name, file_name, e)
      "* ERROR:\n~$fwx.#{name}~ for #{file_name} failed.\n#{e}\n"
    end

    # `path` inside the game directory as the search path sees it: prefixed
    # with the game directory's place in the write directory where the game
    # lies under it, else as it is (the game directory is mounted at the root
    # of the search path).
    def __game_relative_path__(path)
      prefix = __ffi_file__._game_dir_in_write_dir
      return path if prefix.nil? || prefix.empty?

      "#{prefix}/#{path}"
    end
  end
end
