# The developer HTTP server's Ruby side: the request objects the native tick
# hands to the runtime (`new_http_request`), their answers through
# FFI::Misc, the server's start, and the dispatcher that answers what the
# game left.
module FWX
  class Runtime
    # One request of the developer server, as the game and the dispatcher
    # see it. Answered at most once: `respond` lets go of the handle.
    class HTTPRequest
      # Ids draw from a generator of their own, so a request that arrives
      # during a recording leaves the game's random numbers alone.
      ID_RANDOM = Random.new

      # Multipart lines that `body` leaves out.
      BOUNDARY_PREFIX = '-' * 26
      DISPOSITION_PREFIX = 'Content-Disposition'

      REJECTED_BODY = "This request was rejected, sorry.\n"
      PLAIN_TEXT = { 'Content-Type' => 'text/plain; charset=utf-8' }.freeze

      attr_reader :id, :address, :method, :uri, :headers, :body, :ignore_tick_count, :raw_body

      def initialize(runtime, address, method, uri, headers, raw_body, reqcptr)
        @runtime = runtime
        @id = [Time.now.to_i, ID_RANDOM.rand(100000) + 100000, ID_RANDOM.rand(100000) + 100000,
               ID_RANDOM.rand(100000) + 100000].join('-')
        @address = address
        @method = method
        @uri = uri
        @headers = headers
        @raw_body = raw_body
        @reqcptr = reqcptr
        @ignore_tick_count = Kernel.tick_count + 1800
        @body = nil
        return if raw_body.nil?

        kept = raw_body.lines.reject do |line|
          line.start_with?(BOUNDARY_PREFIX) || line.start_with?(DISPOSITION_PREFIX)
        end
        @body = kept.join
      end

      def respond(httpcode, body = nil, headers = nil)
        headers ||= {}
        @runtime.http_respond(self, @reqcptr, httpcode, body, headers)
        @reqcptr = nil
        nil
      end

      def reject
        respond(400, REJECTED_BODY, PLAIN_TEXT.dup)
      end

      def serialize
        { id: @id, uri: @uri, address: @address, method: @method, headers: @headers, raw_body: @raw_body,
          body: @body }
      end

      def inspect
        serialize.to_s
      end

      def to_s
        text = ["* HTTPRequest"]
        [[:id, @id], [:uri, @uri], [:address, @address], [:method, @method]].each do |name, value|
          text << "** #{name}"
          text << value.to_s
        end
        text << '** headers'
        (@headers || {}).each do |key, value|
          text << "*** #{key}"
          text << value.to_s
        end
        text << '** raw_body'
        text << @raw_body.to_s
        text << '** body'
        text << @body.to_s
        text.join("\n")
      end
    end

    # Called by the native tick for every request it delivers.
    def new_http_request(address, method, uri, headers, body, reqcptr)
      @http_requests << HTTPRequest.new(self, address, method, uri, headers, body, reqcptr)
      nil
    end

    # headers_hash becomes "key: value" lines in its order; a nil handle
    # (already answered) sends nothing.
    def http_respond(req, reqcptr, httpcode, body, headers_hash)
      @http_requests.delete(req)
      return nil if reqcptr.nil?

      lines = []
      headers_hash.each { |key, value| lines << "#{key}: #{value}" }
      @ffi_misc.http_respond(reqcptr, httpcode, body, lines)
    end

    # Starts the developer server once, on a ready game; in production only
    # when the game asks with enable_in_prod, which also admits remote peers.
    def start_server!(port: nil, enable_in_prod: false)
      return nil unless @load_status == :ready
      return nil if @server_started

      port ||= @args.cvars['webserver.port']&.value
      return nil if @production && !enable_in_prod

      @server_started = true
      allow_remote = enable_in_prod ? true : @args.cvars['webserver.remote_clients']&.value
      @ffi_misc.httpserver_init(port.to_i, allow_remote)
    end
  end

  # The route dispatcher.
  class Api
    # TODO: the routes, with the developer API issue; until then every
    # request gets the dispatcher's answer for a path no route names.
    def tick(args)
      requests = args.inputs.http_requests
      return if requests.nil?

      requests.each { |req| req.respond(404, "not found: #{req.uri}") }
    end
  end
end
