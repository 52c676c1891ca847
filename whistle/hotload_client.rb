# Remote hot load: a build whose game holds the marker
# metadata/fenwhistle_remote_hotload (the developer machine's address) polls
# that machine's developer server for the files changed since it booted and
# writes them into its own game directory, where the ordinary hot reload
# loads them. Simulation thread only; the requests run on the HTTP client.
#
# The fetched code runs unchecked: that is the feature, and the marker opts
# in. What the server may not choose is where a file goes: only relative
# .rb and .rbc paths outside metadata/ and native/ are written.
module FWX
  class RemoteHotloadClient
    attr_accessor :args

    NOTES = 'This entity is used by Fenwhistle Playkit to provide you hotloading on remote machines.'.freeze

    # A larger answer is cancelled while it arrives and never written.
    BODY_LIMIT = 4 * 1024 * 1024

    BOOT_RETRY_TICKS = 120
    REFUSED_FOLDERS = ['metadata', 'native'].freeze
    WRITABLE_EXTENSIONS = ['.rb', '.rbc'].freeze
    HOST_CHARACTERS = (('a'..'z').to_a + ('A'..'Z').to_a + ('0'..'9').to_a + ['.', '-', '_']).freeze
    IPV6_CHARACTERS = (('a'..'f').to_a + ('A'..'F').to_a + ('0'..'9').to_a + [':', '.']).freeze

    # The callbacks of the client's requests: those of every runtime request,
    # but a body past the limit aborts the transfer (status -1) and marks the
    # progress Hash `over_limit`.
    class CappedHTTPCallbacks < FWX::Runtime::HTTPCallbacks
      def initialize(limit)
        @limit = limit
      end

      def http_response_header(key, value)
        return __refuse__ if @state[:response_total].to_i > @limit

        super
      end

      def http_response_data(newdata)
        return __refuse__ if @state[:response_data].bytesize + newdata.bytesize > @limit

        super
      end

      private

      def __refuse__
        @state[:over_limit] = true
        false
      end
    end

    def initialize(server_ip_address, port)
      record = hotload_client
      record.server_ip_address = __server_host__(server_ip_address.nil? ? '' : server_ip_address.to_s)
      record.server_port = port
      puts "* INFO: Remote Hotload Client server_available? #{server_available?}"
      return unless server_available?

      log_warn("* WARNING: Remote hotload is on: this build runs code fetched from " \
               "http://#{get_server_ip_address}:#{get_server_port} without checking it. " \
               "Remove =metadata/fenwhistle_remote_hotload= from builds that are not for development.")
    end

    def local_state
      @local_state ||= {}
    end

    alias state local_state

    def game_state
      args.state
    end

    def fwx
      @args ? @args.fwx : $fwx
    end

    def get_server_ip_address
      hotload_client.server_ip_address
    end

    def get_server_port
      hotload_client.server_port
    end

    def get_server_url(path)
      "http://#{get_server_ip_address}:#{get_server_port}/#{path}"
    end

    def server_available?
      return false if $fwx && $fwx.platform == 'Emscripten'

      !get_server_ip_address.to_s.empty?
    end

    def should_tick?
      global_tick = Kernel.global_tick_count
      global_tick % 60 == 0 && global_tick > 300
    end

    def tick
      return nil unless server_available?

      record = hotload_client
      if should_tick? && !record.notified
        log_spam "* REMOTE HOTLOAD INFO: Hotload server found at #{get_server_ip_address}:#{get_server_port}."
        record.notified = true
      end
      tick_write_file
      tick_process_file_retrieval
      tick_process_queue
      tick_changes
      tick_http_boot
      nil
    end

    def tick_write_file
      queue = hotload_client.write_file_queue
      return nil if queue.empty?

      queue.each do |entry|
        path = entry.path
        next unless __writable_key__(path)

        # Every write is said, at a level production keeps.
        log_warn "* REMOTE HOTLOAD INFO: writing file #{path}"
        begin
          fwx.write_file(path, entry.text)
        rescue Exception => e
          __log_error__ "* REMOTE HOTLOAD ERROR: Could not write #{path}.\n#{e}"
        end
      end
      queue.clear
      nil
    end

    def tick_process_file_retrieval
      record = hotload_client
      request = record.http_file_changes
      return nil unless request && request[:complete]

      change = record.processing_file_changes
      if __succeeded__(request)
        key = change[:key]
        text = request[:response_data].to_s
        # The name and size stand in for the text, which would flood the console.
        size = __bytecode_key__(key) ? "#{text.bytesize} bytes of bytecode" : "#{text.bytesize} bytes"
        if change[:recheck] && fwx.read_file(key) == text
          log_spam "* REMOTE HOTLOAD INFO: #{key} is as it was: #{change[:latest_file]} (#{size})"
        else
          log "* REMOTE HOTLOAD INFO: Loading #{key}: #{change[:latest_file]} (#{size})"
          record.write_file_queue << { path: key, text: text }
        end
      else
        # Dropped; the file comes again with its next change.
        __log_error__ "* REMOTE HOTLOAD ERROR: Could not get #{change[:latest_file]} " \
                  "(#{__failure_reason__(request)}). It is not written."
      end
      record.http_file_changes = nil
      record.processing_file_changes = nil
      nil
    end

    def tick_process_queue
      record = hotload_client
      return nil if record.http_file_changes || record.processing_file_changes

      queue = record.changes_queue
      return nil if queue.empty?

      change = queue.shift
      record.processing_file_changes = change
      url = get_server_url("/whistle/#{FWX::TextHelpers.percent_encode(change[:latest_file])}")
      log_spam "* REMOTE HOTLOAD INFO: Getting new version of #{change[:latest_file]} (#{url})."
      request = __http_get__(url)
      if request.nil?
        __log_error__ "* REMOTE HOTLOAD ERROR: Could not start the request for #{url}."
        record.processing_file_changes = nil
      end
      record.http_file_changes = request
      nil
    end

    def tick_changes
      return nil unless should_tick?

      record = hotload_client
      record.greatest_tick ||= 0
      record.last_greatest_tick ||= 0
      tick_http_changes
    end

    # One change-list request per poll: a poll takes in the answer to the
    # previous one, then asks again.
    def tick_http_changes
      record = hotload_client
      return nil unless record.booted_at

      request = record.http_changes
      if request && request[:complete]
        __queue_changes__(request[:response_data].to_s, record.http_changes_asked_at) if __succeeded__(request)
        record.http_changes = nil
      end
      return nil if record.http_changes

      url = get_server_url('whistle/changes/')
      log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
      record.http_changes_asked_at = Time.now.to_f
      record.http_changes = __http_get__(url)
      nil
    end

    def tick_http_boot
      record = hotload_client
      return nil if record.booted_at

      debounce = (record.http_boot_debounce || 0) - 1
      debounce = 0 if debounce < 0
      debounce = BOOT_RETRY_TICKS if debounce > BOOT_RETRY_TICKS
      record.http_boot_debounce = debounce
      return nil if debounce > 0

      request = record.http_boot
      unless request
        url = get_server_url('whistle/boot/')
        log_spam "* REMOTE HOTLOAD INFO: Attempting http_get of #{url}"
        request = record.http_boot = __http_get__(url)
        return __boot_failed__ if request.nil?
      end
      return nil unless request[:complete]

      stamp = request[:response_data].to_s.strip
      # Only a time is a boot stamp: an empty or garbled answer would
      # otherwise read as 0 and fetch every change the server ever listed.
      return __boot_failed__ unless __succeeded__(request) && __digits__?(stamp)

      at = stamp.to_i
      record.greatest_tick = at
      record.last_greatest_tick = at
      record.booted_at = at
      log_spam '* REMOTE HOTLOAD INFO: HTTP GET for local_state. boot.txt succeeded.'
      log_spam "* REMOTE HOTLOAD INFO: Looking for changes after: #{record.greatest_tick}."
      nil
    end

    private

    def hotload_client
      local_state[:hotload_client] ||= {
        type: :hotload_client,
        notes: NOTES,
        changes: {},
        changes_queue: [],
        write_file_queue: [],
        reloaded_files_times: []
      }
    end

    # Every line newer than the newest time of the previous pass is a
    # change; a key already waiting is updated in place, so it is fetched
    # once, at its newest time. Times are whole seconds, so a line of the
    # previous pass's newest second is a change too when its key is new or
    # newer (after the boot's own second); and a key of the newest second
    # of its pass, which may not have ended then, is fetched once more by
    # the first pass asked for a second later, and written only when its
    # text differs.
    def __queue_changes__(text, asked_at = nil)
      record = hotload_client
      record.last_greatest_tick = record.greatest_tick
      boundary = record.last_greatest_tick
      boundary_taken = boundary > record.booted_at.to_i
      answered_at = Time.now.to_f
      queued = []
      text.split("\n").each do |line|
        next if line.strip.empty?

        fields = line.split(',', 3)
        next if fields.length < 3

        backup_path, time, key = fields.map(&:strip)
        time = time.to_i
        change = record.changes[key]
        if change && time == change[:updated_at] && change[:answered_at] && asked_at &&
           asked_at > change[:answered_at] + 1
          __recheck_change__(change)
          next
        end
        next unless time > boundary || (boundary_taken && time == boundary)

        record.greatest_tick = time if time > record.greatest_tick
        next unless time > (change ? change[:updated_at] : 0)
        next unless __writable_key__(key)

        # The copy's name alone: the server answers it from its own game's
        # folder, wherever that lies.
        file_name = backup_path.split('/').last.to_s
        change ||= (record.changes[key] = {})
        change[:key] = key
        change[:latest_file] = file_name
        change[:updated_at] = time
        change[:recheck] = false
        queued << change
        __enqueue_change__(change)
        log_spam "* REMOTE HOTLOAD INFO: Queueing file #{file_name} for update."
      end
      queued.each { |c| c[:answered_at] = c[:updated_at] == record.greatest_tick ? answered_at : nil }
      nil
    end

    # The last look at a change whose second may have held another save.
    def __recheck_change__(change)
      change[:answered_at] = nil
      change[:recheck] = true
      __enqueue_change__(change)
    end

    def __enqueue_change__(change)
      queue = hotload_client.changes_queue
      queue << change unless queue.any? { |queued| queued.equal?(change) }
    end

    # The server names the path: only a relative Ruby or bytecode file of
    # the game's own, never its metadata or native libraries.
    def __writable_key__(key)
      key = key.to_s
      segments = key.split('/', -1)
      refused = key.empty? || key.include?("\0") || key.include?('\\') || key.include?('..') ||
                key.start_with?('/') || segments.any? { |s| s.empty? || s == '.' } ||
                REFUSED_FOLDERS.include?(segments.first.to_s.downcase) ||
                !WRITABLE_EXTENSIONS.include?(File.extname(key).downcase)
      return true unless refused

      __log_error__ "* REMOTE HOTLOAD ERROR: Refusing to write #{key.inspect}: the server may only send " \
                'relative .rb and .rbc files outside metadata/ and native/.'
      false
    end

    # The address goes into every URL as the host: a host name, an IPv4
    # address or an IPv6 one (bracketed here when it is not). Anything else
    # (a URL, a path, a port) would make a different URL, so it names no
    # server at all.
    def __server_host__(address)
      return address if address.empty?
      return address if address.each_char.all? { |c| HOST_CHARACTERS.include?(c) }

      inner = address.start_with?('[') && address.end_with?(']') ? address[1..-2] : address
      # At least two colons: "host:port" is not an IPv6 address.
      if inner.each_char.count { |c| c == ':' } >= 2 && inner.each_char.all? { |c| IPV6_CHARACTERS.include?(c) }
        return "[#{inner}]"
      end

      __log_error__ "* REMOTE HOTLOAD ERROR: =metadata/fenwhistle_remote_hotload= holds #{address.inspect}, " \
                    'which is not a host name or address. Remote hotload is off.'
      ''
    end

    # At error level (the Object-level log_error logs at info).
    def __log_error__(text)
      fwx.log_error(text)
    end

    def __bytecode_key__(key)
      File.extname(key.to_s).downcase == '.rbc'
    end

    # Any completed status but 200 is a failure, as a failed transfer is.
    def __succeeded__(request)
      request[:http_response_code] == 200 && !request[:over_limit]
    end

    def __failure_reason__(request)
      return "larger than #{BODY_LIMIT} bytes" if request[:over_limit]

      "status #{request[:http_response_code]}"
    end

    def __boot_failed__
      record = hotload_client
      log_spam '* REMOTE HOTLOAD INFO: HTTP GET for boot.txt failed. Retrying.'
      record.http_boot = nil
      record.http_boot_debounce = BOOT_RETRY_TICKS
      nil
    end

    def __digits__?(text)
      !text.empty? && text.each_char.all? { |c| c >= '0' && c <= '9' }
    end

    def __http_get__(url)
      callbacks = CappedHTTPCallbacks.new(BODY_LIMIT)
      callbacks.ready(fwx.ffi_misc.http_get(callbacks, url, nil))
    end
  end

  # Starts the client once the game is ready and hands it the runtime's
  # args every tick.
  class RemoteHotloadClientWrapper
    MARKER = 'metadata/fenwhistle_remote_hotload'.freeze

    attr_reader :remote_hotload_client

    def initialize(runtime)
      @runtime = runtime
    end

    def start
      return @remote_hotload_client if @remote_hotload_client

      address = (@runtime.read_file(MARKER) || '').strip
      @remote_hotload_client = RemoteHotloadClient.new(address, $cvars['webserver.port'].value)
    end

    def tick
      client = @remote_hotload_client
      return nil unless client

      client.args = @runtime.args
      client.tick
    end
  end
end
